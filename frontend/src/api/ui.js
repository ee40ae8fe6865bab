// Small pieces of the API client's interface: toasts, its context menus and modal forms.

import { elt } from '../core/dom.js';
import { showContextMenu } from '../core/context-menu.js';

// A box at the bottom right that fades in, stays 2.5 s, fades out and is removed.
export function showApiToast(message, success) {
  const toast = elt('div', {
    class: ['api-toast', success ? 'api-toast-success' : 'api-toast-error'],
    role: success ? 'status' : 'alert',
  }, message);
  document.body.append(toast);
  requestAnimationFrame(() => toast.classList.add('visible'));
  setTimeout(() => {
    toast.classList.remove('visible');
    setTimeout(() => toast.remove(), 200);
  }, 2500);
  return toast;
}

// The page's context menu under the API client's ids and classes. `entries` are
// [label, action, className]; "api-menu-danger" marks a dangerous item.
export function openContextMenu(id, x, y, entries) {
  return showContextMenu({
    id,
    className: 'api-context-menu',
    x,
    y,
    items: entries.map(([label, run, className]) => ({
      label, run, danger: className === 'api-menu-danger', className: ['api-menu-item', className].filter(Boolean).join(' '),
    })),
  });
}

// A modal form: a backdrop holding a titled box; `close()` hides it. Clicks on the backdrop
// itself close it.
export function modal(id, titleId, ...content) {
  const title = elt('h3', { id: titleId, class: 'api-modal-title' });
  const box = elt('div', { class: 'api-modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId }, title, content);
  const root = elt('div', { id, class: 'modal-backdrop' }, box);
  root.addEventListener('mousedown', (event) => { if (event.target === root) root.classList.remove('open'); });
  document.body.append(root);
  return {
    root,
    title,
    open() { root.classList.add('open'); },
    close() { root.classList.remove('open'); },
    isOpen() { return root.classList.contains('open'); },
  };
}
