// Start-up of the page: theme first (before the content is shown), then the language, the builder,
// the icons and the main tabs, as soon as the document is parsed, and the theme button once the
// configured language is known.

import '../editor/codemirror.js';
import { i18nApi, initLanguage } from '../core/i18n.js';
import { THEME_COLORS, bindThemeToggle, getTheme, setTheme } from '../core/theme.js';
import { bindMainTabs, mountViews } from './views.js';
import { backend } from '../core/bridge.js';
import { createBus } from '../core/events.js';
import { renderIcons } from '../core/icons.js';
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
  // The start language is applied before initLanguage's first await, so the builder is drawn in
  // it; the configured language, when the shell could not name it and it differs, arrives later
  // through setLanguage. The builder, its icons and the main tabs are ready before the content is
  // shown; the other views are mounted when first opened.
  let language;
  try {
    language = initLanguage(startHints().language);
    mountViews({ bridge: backend, t: i18nApi.t, bus: createBus() });
  } finally {
    // The header must answer even if translating or mounting failed half-way.
    renderIcons(document);
    bindMainTabs(document);
    document.documentElement.removeAttribute('data-starting');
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
