// Start-up of the page: theme first (before the content is shown), then the language, the builder,
// the icons and the main tabs, as soon as the document is parsed, and the theme button once the
// configured language is known. What the first page does not show (the other views, the code
// editor) is fetched once it is drawn.

import { i18nApi, initLanguage } from '../core/i18n.js';
import { THEME_COLORS, bindThemeToggle, getTheme, setTheme } from '../core/theme.js';
import { bindMainTabs, mountViews, preloadViews } from './views.js';
import { backend } from '../core/bridge.js';
import { createBus } from '../core/events.js';
import { renderIcons } from '../core/icons.js';
import { beforeClose } from '../core/before-close.js';
// The JSON linter is page-wide from the start; the code editor that also lints with it is not.
import jsonlint from 'jsonlint';

window.tulvarI18n = i18nApi;
window.jsonlint = jsonlint;
window.tulvarThemeColors = { ...THEME_COLORS };
// The desktop shell calls it when the window is closed, and waits for what the page hands over.
window.tulvarBeforeClose = beforeClose;

setTheme(getTheme());

// What the shell knew before this script ran (the desktop window: the configured language).
function startHints() {
  const hints = window.tulvarStart;
  return hints && typeof hints === 'object' ? hints : {};
}

// How long after the first page is drawn the chunks it left out are fetched: the first frames and
// the user's first moves come first.
const PRELOAD_DELAY_MS = 250;

function preloadLater() {
  requestAnimationFrame(() => setTimeout(preloadViews, PRELOAD_DELAY_MS));
}

async function start() {
  // The start language is applied before initLanguage's first await, so the builder is drawn in
  // it; the configured language, when the shell could not name it and it differs, arrives later
  // through setLanguage. The builder (with its first tab), its icons and the main tabs are ready
  // before the content is shown; the other views are mounted when first opened.
  let language;
  let builderReady;
  try {
    language = initLanguage(startHints().language);
    builderReady = mountViews({ bridge: backend, t: i18nApi.t, bus: createBus() });
  } finally {
    // The header must answer even if translating or mounting failed half-way.
    renderIcons(document);
    bindMainTabs(document);
  }
  try {
    await builderReady;
  } catch (err) {
    console.error('No se pudo preparar el builder:', err);
  } finally {
    document.documentElement.removeAttribute('data-starting');
    preloadLater();
  }
  try {
    await language;
  } finally {
    const toggle = document.getElementById('theme-toggle');
    if (toggle) bindThemeToggle(toggle);
  }
}

// A module script runs once the document is parsed: starting now rather than at the
// content-loaded event leaves no frame between the two in which the page is untranslated.
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => { start(); }, { once: true });
} else {
  start();
}
