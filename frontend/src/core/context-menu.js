// The page's context menu: an optional label line over a column of buttons, shown at a window
// point and kept inside the window. One menu is open at a time, page-wide. The arrow keys, Home and
// End move between the buttons, Enter or Space chooses, Escape and Tab close it (Escape gives the
// focus back to where it was), and so does a press anywhere outside it. A chosen item closes the
// menu first, then runs.

import { clear, elt } from './dom.js';

// The open menu: { element, kind, returnFocus, cleanup }, or null.
let open = null;
const elements = new Map();

function elementFor(id, className) {
  let element = elements.get(id);
  if (!element || !element.isConnected) {
    element = elt('div', { id, class: ['context-menu', className], role: 'menu', hidden: true });
    elements.set(id, element);
    document.body.append(element);
  }
  return element;
}

export function hideContextMenu({ restoreFocus = false } = {}) {
  if (!open) return;
  const { element, returnFocus, cleanup } = open;
  open = null;
  cleanup();
  element.hidden = true;
  if (restoreFocus && returnFocus instanceof HTMLElement && returnFocus.isConnected) returnFocus.focus({ preventScroll: true });
}

// The kind the open menu was shown with, or null when none is open.
export function contextMenuKind() {
  return open ? open.kind : null;
}

// showContextMenu({ id, className, kind, x, y, label, items }): items are { label, run, danger }.
// `id` names the menu's element (one element per id, reused); `className` adds a class of the
// caller's own to it. Returns the menu element.
export function showContextMenu({ id = 'context-menu', className, kind = id, x, y, label, items }) {
  const returnFocus = open ? open.returnFocus : document.activeElement;
  hideContextMenu();
  const element = elementFor(id, className);
  clear(element);
  element.dataset.menu = kind;
  if (label !== undefined && label !== null) element.append(elt('div', { class: 'context-menu-label', role: 'presentation' }, label));
  const buttons = items.map((item) => elt('button', {
    type: 'button',
    class: ['context-menu-item', item.danger && 'context-menu-danger', item.className],
    role: 'menuitem',
    onClick: (event) => {
      event.stopPropagation();
      hideContextMenu();
      item.run();
    },
  }, item.label));
  element.append(...buttons);
  element.hidden = false;
  // Kept inside the window so that no button is cut off near the right or bottom edge.
  element.style.left = `${Math.max(0, Math.min(x, window.innerWidth - element.offsetWidth - 4))}px`;
  element.style.top = `${Math.max(0, Math.min(y, window.innerHeight - element.offsetHeight - 4))}px`;

  const onPointer = (event) => {
    if (!element.contains(event.target)) hideContextMenu();
  };
  const onKey = (event) => {
    const index = buttons.indexOf(document.activeElement);
    const focusAt = (at) => {
      event.preventDefault();
      buttons[(at + buttons.length) % buttons.length]?.focus();
    };
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      hideContextMenu({ restoreFocus: true });
    } else if (event.key === 'Tab') {
      hideContextMenu();
    } else if (event.key === 'ArrowDown') {
      focusAt(index + 1);
    } else if (event.key === 'ArrowUp') {
      focusAt(index < 0 ? -1 : index - 1);
    } else if (event.key === 'Home') {
      focusAt(0);
    } else if (event.key === 'End') {
      focusAt(-1);
    }
  };
  // Captured, so that the menu answers first wherever the focus is.
  document.addEventListener('pointerdown', onPointer, true);
  document.addEventListener('keydown', onKey, true);
  open = {
    element,
    kind,
    returnFocus,
    cleanup() {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey, true);
    },
  };
  buttons[0]?.focus({ preventScroll: true });
  return element;
}
