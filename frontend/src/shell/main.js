// Start-up of the page: theme first (before the content is shown), then the language, the icons,
// the three views, the theme button and the main tabs, in that order, as soon as the document is
// parsed.

import '../editor/codemirror.js';
import { i18nApi, initLanguage } from './i18n.js';
import { THEME_COLORS, bindThemeToggle, getTheme, setTheme } from './theme.js';
import { bindMainTabs, mountViews } from './views.js';
import { backend } from '../core/bridge.js';
import { createBus } from '../core/events.js';
import { renderIcons } from './icons.js';
import { beforeClose } from '../core/before-close.js';

window.tulvarI18n = i18nApi;
window.tulvarThemeColors = { ...THEME_COLORS };
// The desktop shell calls it when the window is closed, and waits for what the page hands over.
window.tulvarBeforeClose = beforeClose;

setTheme(getTheme());

// What the shell knew before this script ran (the desktop window: the configured language).
function startHints() {
  const hints = window.tulvarStart;
  return hints && typeof hints === 'object' ? hints : {};
}

async function start() {
  // The start language is applied before initLanguage's first await, so the views are drawn in
  // it; the configured language, when the shell could not name it and it differs, arrives later
  // through setLanguage.
  let language;
  try {
    language = initLanguage(startHints().language);
    mountViews({ bridge: backend, t: i18nApi.t, bus: createBus() });
  } finally {
    document.documentElement.removeAttribute('data-starting');
  }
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

// A module script runs once the document is parsed: starting now rather than at the
// content-loaded event leaves no frame between the two in which the page is untranslated.
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => { start(); }, { once: true });
} else {
  start();
}
