// The builder view: the tabs bar over a two-column layout, the node palette beside the workspace
// (the floating toolbar over the scrollable canvas container).

import { elt } from '../core/dom.js';
import { createBuilderState } from './state.js';
import { mountCanvas } from './canvas.js';
import { mountTabs } from './tabs.js';

// mount(root, { bridge, t, bus }) builds the view inside root and returns { show, ready, preload }:
// ready settles once the first tab is shown (at once when the shell handed the kept tabs over);
// preload fetches what the builder loads on first use (the node dialog, the terminal).
export function mount(root, context) {
  const state = createBuilderState();
  const tabsBar = elt('div', { id: 'tabs-bar', class: 'tabs-bar' });
  const toolbar = elt('div', { class: 'workspace-toolbar' });
  const container = elt('div', { id: 'canvas-container', class: 'canvas-container' });
  const workspace = elt('div', { class: 'workspace' }, toolbar, container);
  const sidebar = elt('aside', { class: 'sidebar' });
  root.append(tabsBar, elt('div', { class: 'layout' }, sidebar, workspace));

  const canvas = mountCanvas({ sidebar, workspace, container }, state, context);
  const { ready, preload } = mountTabs({ tabsBar, toolbar }, state, canvas, context);
  return {
    ready,
    preload,
    show() {
      canvas.renderNodes();
    },
  };
}
