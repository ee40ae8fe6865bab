// Small pieces of the API client's interface: toasts, context menus at the pointer and modal
// forms.

import { elt } from '../core/dom.js';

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

// One open menu per id. `entries` are [label, action]; the menu closes on a choice, on a click
// elsewhere, on Escape, and when another menu of the same kind opens.
const openMenus = new Map();

export function closeMenu(id) {
  const menu = openMenus.get(id);
  if (!menu) return;
  openMenus.delete(id);
  menu.cleanup();
  menu.element.remove();
}

export function openContextMenu(id, x, y, entries) {
  closeMenu(id);
  const buttons = entries.map(([label, action, className]) => elt('button', {
    type: 'button',
    role: 'menuitem',
    class: ['api-menu-item', className],
    onClick: (event) => {
      event.stopPropagation();
      closeMenu(id);
      action();
    },
  }, label));
  const element = elt('div', { id, class: 'api-context-menu', role: 'menu' }, buttons);
  element.style.left = `${x}px`;
  element.style.top = `${y}px`;
  document.body.append(element);
  // Keep the menu inside the window.
  const box = element.getBoundingClientRect();
  if (box.right > window.innerWidth) element.style.left = `${Math.max(0, window.innerWidth - box.width - 4)}px`;
  if (box.bottom > window.innerHeight) element.style.top = `${Math.max(0, window.innerHeight - box.height - 4)}px`;

  const onPointer = (event) => { if (!element.contains(event.target)) closeMenu(id); };
  const onKey = (event) => {
    if (event.key === 'Escape') closeMenu(id);
    else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const index = buttons.indexOf(document.activeElement);
      const step = event.key === 'ArrowDown' ? 1 : -1;
      buttons[(index + step + buttons.length) % buttons.length].focus();
    }
  };
  // Registered after the current event, so the click that opened the menu does not close it.
  setTimeout(() => document.addEventListener('mousedown', onPointer, true), 0);
  document.addEventListener('keydown', onKey, true);
  openMenus.set(id, {
    element,
    cleanup() {
      document.removeEventListener('mousedown', onPointer, true);
      document.removeEventListener('keydown', onKey, true);
    },
  });
  buttons[0]?.focus();
  return element;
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
