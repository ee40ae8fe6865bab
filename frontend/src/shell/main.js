// Start-up of the page: theme first (before the content is shown), then the language, the icons,
// the three views, the theme button and the main tabs, in that order, once the document's content
// has loaded.

import '../editor/codemirror.js';
import { i18nApi, initLanguage } from './i18n.js';
import { THEME_COLORS, bindThemeToggle, getTheme, setTheme } from './theme.js';
import { bindMainTabs, mountViews } from './views.js';
import { backend } from '../core/bridge.js';
import { createBus } from '../core/events.js';
import { renderIcons } from './icons.js';

window.tulvarI18n = i18nApi;
window.tulvarThemeColors = { ...THEME_COLORS };

setTheme(getTheme());

async function start() {
  // The stored language is applied before initLanguage's first await, so the views are drawn in
  // it; the configured language, when it differs, arrives later through setLanguage.
  const language = initLanguage();
  mountViews({ bridge: backend, t: i18nApi.t, bus: createBus() });
  try {
    await language;
  } finally {
    // The header must answer even if translating failed half-way.
    renderIcons(document);
    const toggle = document.getElementById('theme-toggle');
    if (toggle) bindThemeToggle(toggle);
    bindMainTabs(document);
  }
}

// A module script runs before the content-loaded event, so the event is still ahead of us here.
if (document.readyState === 'complete') {
  start();
} else {
  document.addEventListener('DOMContentLoaded', () => { start(); }, { once: true });
}
