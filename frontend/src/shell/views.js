// The three main views, and the header's tab buttons that switch between them. A view is mounted
// into its section once, the first time it is shown: start-up mounts only the builder, and the
// API client and the configuration view cost nothing until they are opened.

import { mount as mountBuilder } from '../builder/index.js';
import { mount as mountApi } from '../api/index.js';
import { mount as mountConfiguration } from '../configuration/view.js';

export const VIEW_IDS = Object.freeze({
  builder: 'view-builder',
  api: 'view-api',
  configuration: 'view-configuration',
});

const MOUNTS = { builder: mountBuilder, api: mountApi, configuration: mountConfiguration };

// The context every view is mounted with ({ bridge, t, bus }), and what each mounted view
// returned: { render?, show?, destroy? }.
let context = null;
const mounted = {};

// The API client view publishes these page-wide; the render hooks come first so that the first
// drawing happens before the view initialises itself.
const API_HOOKS = ['renderApiTree', 'renderApiTabs', 'renderApiEditor', 'initApiClientUI'];

// Mounts a view unless it is mounted already. A view that fails to mount is reported and left
// empty; the others still work.
function ensureMounted(name) {
  if (mounted[name]) return mounted[name];
  const root = document.getElementById(VIEW_IDS[name]);
  if (!root || !context) return {};
  try {
    mounted[name] = MOUNTS[name](root, context) || {};
  } catch (err) {
    console.error(`No se pudo montar la vista ${name}:`, err);
    mounted[name] = {};
  }
  return mounted[name];
}

// Until the API client is first opened its hooks stand in for it: a call mounts the view, whose
// own hooks replace these, and is passed on.
function publishApiHooks() {
  for (const hook of API_HOOKS) {
    const standIn = (...args) => {
      ensureMounted('api');
      const own = window[hook];
      return own !== standIn && typeof own === 'function' ? own(...args) : undefined;
    };
    window[hook] = standIn;
  }
}

// Every view gets the same context; only the view shown at start (the builder) is mounted now.
export function mountViews(givenContext) {
  context = givenContext;
  publishApiHooks();
  ensureMounted('builder');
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
  const view = ensureMounted(target);
  for (const [viewName, id] of Object.entries(VIEW_IDS)) setShown(id, viewName === target);
  view.show?.();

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
