// The three main views: each is mounted once into its section, and the header's tab buttons
// switch between them.

import { mount as mountBuilder } from '../builder/index.js';
import { mount as mountApi } from '../api/index.js';
import { mount as mountConfiguration } from '../configuration/view.js';

export const VIEW_IDS = Object.freeze({
  builder: 'view-builder',
  api: 'view-api',
  configuration: 'view-configuration',
});

const MOUNTS = { builder: mountBuilder, api: mountApi, configuration: mountConfiguration };

// What each mounted view returned: { render?, show?, destroy? }.
const mounted = {};

// The API client view publishes these page-wide; the render hooks come first so that the first
// drawing happens before the view initialises itself.
const API_HOOKS = ['renderApiTree', 'renderApiTabs', 'renderApiEditor', 'initApiClientUI'];

// Every view gets the same context: { bridge, t, bus }. A view that fails to mount is reported
// and left empty; the others still work.
export function mountViews(context) {
  for (const [name, id] of Object.entries(VIEW_IDS)) {
    const root = document.getElementById(id);
    if (!root) continue;
    try {
      mounted[name] = MOUNTS[name](root, context) || {};
    } catch (err) {
      console.error(`No se pudo montar la vista ${name}:`, err);
      mounted[name] = {};
    }
  }
}

function setShown(id, shown) {
  const view = document.getElementById(id);
  if (!view) return;
  // An empty display gives the view back the display mode its style sheet gives it.
  view.style.display = shown ? '' : 'none';
  view.hidden = !shown;
}

export function showView(name) {
  const target = name === 'builder' || name === 'configuration' ? name : 'api';
  for (const [viewName, id] of Object.entries(VIEW_IDS)) setShown(id, viewName === target);
  mounted[target]?.show?.();

  if (target === 'api') {
    for (const hook of API_HOOKS) {
      if (typeof window[hook] === 'function') window[hook]();
    }
  }
  return target;
}

export function bindMainTabs(root = document) {
  const buttons = Array.from(root.querySelectorAll('.app-main-tab'));
  for (const button of buttons) {
    button.addEventListener('click', () => {
      buttons.forEach((other) => other.classList.remove('app-main-tab-active'));
      button.classList.add('app-main-tab-active');
      showView(button.dataset.view);
    });
  }
}
