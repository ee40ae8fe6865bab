// The two small floating pieces of the variable aids, one of each for the whole page: the list of
// names offered after "{{" and the text shown on hovering a reference. Both are built on first
// use and placed in window coordinates, above any dialog.

import { clear, elt } from '../core/dom.js';
import { t } from '../core/i18n.js';
import { lookOf } from './references.js';

const GAP = 4;

let tooltip = null;

export function showTooltip(text, rect) {
  if (!tooltip) {
    tooltip = elt('div', { id: 'var-tooltip', class: 'var-tooltip', role: 'tooltip', hidden: true });
    document.body.append(tooltip);
  }
  tooltip.textContent = text;
  tooltip.hidden = false;
  place(tooltip, rect);
}

export function hideTooltip() {
  if (tooltip) tooltip.hidden = true;
}

// Below the rectangle, or above it when there is no room below; kept inside the window.
function place(element, rect) {
  element.style.left = '0px';
  element.style.top = '0px';
  const { width, height } = element.getBoundingClientRect();
  const left = Math.max(GAP, Math.min(rect.left, window.innerWidth - width - GAP));
  const below = rect.bottom + GAP;
  const top = below + height > window.innerHeight && rect.top - GAP - height >= 0 ? rect.top - GAP - height : below;
  element.style.left = `${Math.round(left)}px`;
  element.style.top = `${Math.round(top)}px`;
}

let list = null;
let open = null; // { names, selected, onPick, owner }

function listElement() {
  if (!list) {
    list = elt('ul', { id: 'var-hints', class: 'var-hints', role: 'listbox', hidden: true, 'aria-label': t('vars.hints') });
    // The owner keeps the focus: a press on the list must not take it away.
    list.addEventListener('mousedown', (event) => event.preventDefault());
    list.addEventListener('click', (event) => {
      const item = event.target.closest('.var-hint');
      if (item && open) pick(Number(item.dataset.index));
    });
    document.body.append(list);
  }
  return list;
}

function drawSelected() {
  const items = list.querySelectorAll('.var-hint');
  items.forEach((item, i) => {
    const on = i === open.selected;
    item.classList.toggle('var-hint-selected', on);
    item.setAttribute('aria-selected', on ? 'true' : 'false');
    if (on) item.scrollIntoView({ block: 'nearest' });
  });
  open.owner?.setAttribute('aria-activedescendant', `var-hint-${open.selected}`);
}

// Offers `names` below `rect`; onPick(name) when one is chosen. `owner` is the element that keeps
// the focus meanwhile (it names the selected item for screen readers).
export function showHints({ names, index, rect, onPick, owner }) {
  if (names.length === 0) {
    closeHints();
    return;
  }
  const element = listElement();
  element.setAttribute('aria-label', t('vars.hints'));
  if (open?.owner && open.owner !== owner) open.owner.removeAttribute('aria-activedescendant');
  const previous = open && open.owner === owner ? open.names[open.selected] : undefined;
  open = { names, selected: Math.max(0, names.indexOf(previous)), onPick, owner };
  clear(element);
  names.forEach((name, i) => {
    const look = lookOf(name, index);
    element.append(elt('li', {
      id: `var-hint-${i}`, class: ['var-hint', `var-hint-${look}`], role: 'option', dataset: { index: String(i), name },
    }, elt('span', { class: 'var-hint-name' }, name), elt('span', { class: 'var-hint-look' }, t(`vars.look.${look}`))));
  });
  element.hidden = false;
  drawSelected();
  place(element, rect);
}

export const hintsOpen = () => open !== null;
export const hintsOpenFor = (owner) => open !== null && open.owner === owner;

export function closeHints() {
  if (!open) return;
  open.owner?.removeAttribute('aria-activedescendant');
  open = null;
  if (list) list.hidden = true;
}

export function moveHint(delta) {
  if (!open) return;
  open.selected = (open.selected + delta + open.names.length) % open.names.length;
  drawSelected();
}

export function pick(at = open?.selected) {
  if (!open) return;
  const { names, onPick } = open;
  closeHints();
  if (names[at] !== undefined) onPick(names[at]);
}
