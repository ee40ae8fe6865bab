// The three main views, and the header's tab buttons that switch between them. A view is mounted
// into its section once, the first time it is shown: start-up mounts only the builder, and the
// API client and the configuration view are chunks of their own, fetched when first opened (or
// once the page is idle), so they cost the first page nothing.

import { mount as mountBuilder } from '../builder/index.js';
import { lazily } from '../core/lazy.js';

export const VIEW_IDS = Object.freeze({
  builder: 'view-builder',
  api: 'view-api',
  configuration: 'view-configuration',
});

// The mount functions of the views that are chunks of their own.
const CHUNKS = {
  api: lazily(() => import('../api/index.js').then((module) => module.mount)),
  configuration: lazily(() => import('../configuration/view.js').then((module) => module.mount)),
};

// The context every view is mounted with ({ bridge, t, bus }), and what each mounted view
// returned: { render?, show?, destroy? }.
let context = null;
const mounted = {};

// The API client view publishes these page-wide; the render hooks come first so that the first
// drawing happens before the view initialises itself.
const API_HOOKS = ['renderApiTree', 'renderApiTabs', 'renderApiEditor', 'initApiClientUI'];

// Mounts a view unless it is mounted already. A view that fails to mount is reported and left
// empty; the others still work.
function mountNow(name, mount) {
  if (mounted[name]) return mounted[name];
  const root = document.getElementById(VIEW_IDS[name]);
  if (!root || !context) return {};
  try {
    mounted[name] = mount(root, context) || {};
  } catch (err) {
    console.error(`No se pudo montar la vista ${name}:`, err);
    mounted[name] = {};
  }
  return mounted[name];
}

// A promise of the mounted view, once its chunk has arrived.
function ensureMounted(name) {
  if (mounted[name]) return Promise.resolve(mounted[name]);
  if (name === 'builder') return Promise.resolve(mountNow(name, mountBuilder));
  return CHUNKS[name].load().then((mount) => mountNow(name, mount), (err) => {
    console.error(`No se pudo cargar la vista ${name}:`, err);
    return {};
  });
}

// Until the API client is first opened its hooks stand in for it: a call mounts the view, whose
// own hooks replace these, and is passed on; the stand-in returns a promise of the hook's result.
function publishApiHooks() {
  for (const hook of API_HOOKS) {
    const standIn = (...args) => ensureMounted('api').then(() => {
      const own = window[hook];
      return own !== standIn && typeof own === 'function' ? own(...args) : undefined;
    });
    window[hook] = standIn;
  }
}

// Every view gets the same context; only the view shown at start (the builder) is mounted now.
// Returns a promise that settles once the builder is ready to use (its first tab shown).
export function mountViews(givenContext) {
  context = givenContext;
  publishApiHooks();
  return Promise.resolve(mountNow('builder', mountBuilder).ready);
}

// Fetches the chunks that the first page left out (the other views, the code editor), so that
// opening them later does not wait; called once the first page is drawn and the page is idle.
export function preloadViews() {
  const chunks = [...Object.values(CHUNKS).map((chunk) => chunk.load()), mounted.builder?.preload?.()];
  return Promise.all(chunks.map((chunk) => Promise.resolve(chunk).catch(() => {}))).then(() => {});
}

function setShown(id, shown) {
  const view = document.getElementById(id);
  if (!view) return;
  // An empty display gives the view back the display mode its style sheet gives it.
  view.style.display = shown ? '' : 'none';
  view.hidden = !shown;
}

// The view shown last; a view whose chunk arrives after another was chosen is mounted but not shown.
let shownView = 'builder';

// Shows a view at once; its content follows as soon as it is mounted. Returns a promise that
// settles when the view has been drawn.
export function showView(name) {
  const target = name === 'builder' || name === 'configuration' ? name : 'api';
  shownView = target;
  for (const [viewName, id] of Object.entries(VIEW_IDS)) setShown(id, viewName === target);
  return ensureMounted(target).then((view) => {
    if (shownView !== target) return;
    view.show?.();
    if (target === 'api') {
      for (const hook of API_HOOKS) {
        if (typeof window[hook] === 'function') window[hook]();
      }
    }
  });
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
