// The theme module: dark or light, stored in local storage, mirrored on <html data-theme>, and
// announced by the document event "theme:changed" so that editors and views can follow it.

import { readStored, writeStored } from './storage.js';
import { keyed } from './i18n.js';

export const THEME_STORAGE_KEY = 'tulvar-theme';
export const THEME_EVENT = 'theme:changed';

// References rather than values: whoever paints with them follows the theme without re-reading.
export const THEME_COLORS = Object.freeze({
  accent: 'var(--accent)',
  accentSoft: 'var(--accent-soft)',
  accentStrong: 'var(--accent-strong)',
  text: 'var(--text)',
  textStrong: 'var(--text-strong)',
  muted: 'var(--muted)',
  mutedStrong: 'var(--muted-strong)',
  border: 'var(--border-color)',
  borderStrong: 'var(--border-strong)',
  surface: 'var(--surface)',
  surfaceStrong: 'var(--surface-strong)',
  backgroundElevated: 'var(--bg-elevated)',
  inputBg: 'var(--input-bg)',
  inputBorder: 'var(--input-border)',
  danger: 'var(--danger)',
  dangerSoft: 'var(--danger-soft)',
  success: 'var(--success)',
  successSoft: 'var(--success-soft)',
  warning: 'var(--warning)',
  warningSoft: 'var(--warning-soft)',
  info: 'var(--info)',
  infoSoft: 'var(--info-soft)',
});

export function getTheme() {
  return readStored(THEME_STORAGE_KEY) || 'dark';
}

export function setTheme(theme) {
  const applied = theme === 'light' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', applied);
  writeStored(THEME_STORAGE_KEY, applied);
  document.dispatchEvent(new CustomEvent(THEME_EVENT, { detail: { theme: applied } }));
  return applied;
}

export function toggleTheme() {
  return setTheme(getTheme() === 'dark' ? 'light' : 'dark');
}

export function onThemeChanged(listener, runInitial = false) {
  const handler = (event) => listener(event.detail && event.detail.theme);
  document.addEventListener(THEME_EVENT, handler);
  if (runInitial) listener(getTheme());
  return () => document.removeEventListener(THEME_EVENT, handler);
}

export function editorThemeFor(theme) {
  return theme === 'light' ? 'default' : 'material-palenight';
}

// The header button shows the theme it leads to: a sun in light mode, a moon in dark mode.
export function bindThemeToggle(button) {
  onThemeChanged((theme) => {
    const light = theme === 'light';
    button.setAttribute('data-theme', light ? 'light' : 'dark');
    button.textContent = light ? '🌞' : '🌙';
    // The tooltip's key goes with it, so that a language change translates it.
    const { title, 'data-i18n-title': key } = keyed({ title: light ? 'theme.toDark' : 'theme.toLight' });
    button.title = title;
    button.setAttribute('data-i18n-title', key);
  }, true);
  button.addEventListener('click', () => toggleTheme());
}
