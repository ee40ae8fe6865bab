// The sidebar: five groups of draggable node buttons and the short how-to. Texts carry
// dictionary keys so that they follow the page's language.

import { elt } from '../core/dom.js';

export const PALETTE_GROUPS = Object.freeze([
  { title: 'sidebar.apiCalls', tag: 'sidebar.apiTag', hint: 'sidebar.apiHint', kinds: ['EndPoint'] },
  { title: 'sidebar.sequences', tag: 'sidebar.apiTag', hint: 'sidebar.sequencesHint', kinds: ['Parallel', 'EndParallel'] },
  { title: 'sidebar.tools', tag: 'sidebar.toolsTag', hint: 'sidebar.toolsHint', kinds: ['Transform', 'Router'] },
  { title: 'sidebar.massive', tag: null, hint: 'sidebar.massiveHint', kinds: ['ForNode', 'EndForNode'] },
  { title: 'sidebar.python', tag: 'sidebar.pythonTag', hint: 'sidebar.pythonHint', kinds: ['WritePython', 'Calc Python'] },
]);

const HOWTO_STEPS = ['sidebar.howto.step1', 'sidebar.howto.step2', 'sidebar.howto.step3', 'sidebar.howto.step4', 'sidebar.howto.step5'];

function translated(tag, key, t, props = {}) {
  return elt(tag, { ...props, 'data-i18n': key }, t(key));
}

// Fills the sidebar. A button dragged onto the canvas carries its kind as plain text; pressing it
// (mouse or keyboard) calls onActivate(kind) so the palette also works without a pointer drag.
export function buildPalette(sidebar, t, onActivate) {
  sidebar.append(translated('h2', 'sidebar.available', t, { class: 'sidebar-title' }));
  for (const group of PALETTE_GROUPS) {
    const buttons = group.kinds.map((kind) => elt('button', {
      type: 'button',
      class: 'node-button',
      draggable: 'true',
      dataset: { nodeType: kind },
      onDragstart: (event) => {
        event.dataTransfer.setData('text/plain', kind);
        event.dataTransfer.effectAllowed = 'copy';
      },
      onClick: () => onActivate(kind),
    }, kind));
    sidebar.append(elt('section', { class: 'node-group' },
      elt('div', { class: 'node-group-head' },
        translated('h3', group.title, t, { class: 'node-group-title' }),
        group.tag && translated('span', group.tag, t, { class: 'node-group-tag' })),
      translated('p', group.hint, t, { class: 'node-group-hint' }),
      elt('div', { class: 'node-palette' }, buttons)));
  }
  sidebar.append(elt('section', { class: 'sidebar-section' },
    translated('h3', 'sidebar.howto', t, { class: 'sidebar-howto' }),
    elt('ul', {}, HOWTO_STEPS.map((key) => translated('li', key, t)))));
}
