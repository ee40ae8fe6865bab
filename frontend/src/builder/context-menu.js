// The builder's one context menu: a label line and a column of buttons, shown at the pointer and
// fixed to the window. Nodes, edges and tabs open it with their own label and buttons.

import { clear, elt } from '../core/dom.js';

let menu = null;
let openKind = null;

function element() {
  if (menu) return menu;
  menu = elt('div', { id: 'context-menu', class: 'context-menu', role: 'menu', hidden: true });
  document.body.append(menu);
  // A press anywhere outside the menu closes it; Escape closes it from the keyboard.
  document.addEventListener('pointerdown', (event) => {
    if (openKind && !menu.contains(event.target)) hideContextMenu();
  }, true);
  document.addEventListener('keydown', (event) => {
    if (openKind && event.key === 'Escape') hideContextMenu();
  });
  return menu;
}

// Shows the menu at a window point. kind: "node", "edge" or "tab"; items: [{ label, run }].
export function showContextMenu({ kind, x, y, label, items }) {
  const box = element();
  clear(box);
  box.append(elt('div', { class: 'context-menu-label' }, label));
  for (const item of items) {
    box.append(elt('button', {
      type: 'button',
      class: 'context-menu-item',
      role: 'menuitem',
      onClick: () => {
        hideContextMenu();
        item.run();
      },
    }, item.label));
  }
  openKind = kind;
  box.hidden = false;
  // Kept inside the window so that no button is cut off near the right or bottom edge.
  const width = box.offsetWidth;
  const height = box.offsetHeight;
  box.style.left = `${Math.max(0, Math.min(x, window.innerWidth - width - 4))}px`;
  box.style.top = `${Math.max(0, Math.min(y, window.innerHeight - height - 4))}px`;
  box.querySelector('button')?.focus({ preventScroll: true });
}

export function hideContextMenu() {
  if (!menu) return;
  menu.hidden = true;
  openKind = null;
}

// "node", "edge", "tab", or null when the menu is closed.
export function contextMenuKind() {
  return openKind;
}
