// Switching between the three main views from the header's tab buttons.

export const VIEW_IDS = Object.freeze({
  builder: 'view-builder',
  api: 'view-api',
  configuration: 'view-configuration',
});

// The API client view publishes these page-wide; the render hooks come first so that the first
// drawing happens before the view initialises itself.
const API_HOOKS = ['renderApiTree', 'renderApiTabs', 'renderApiEditor', 'initApiClientUI'];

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
