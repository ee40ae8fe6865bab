// The language module: the current language, translation of keys and of marked elements, and the
// start-up choice between the stored language and the one the backend's settings name.

import { dictionaries } from '../i18n/index.js';
import { readStored, writeStored } from './storage.js';
import { callBackend, hasMethod } from './bridge.js';
import { elt } from './dom.js';

export const DEFAULT_LANGUAGE = 'es';
export const LANGUAGES = Object.freeze(Object.keys(dictionaries));
export const LANGUAGE_STORAGE_KEY = 'tulvar-language';
// Announced on the document after every language change, for texts a view draws itself.
export const LANGUAGE_EVENT = 'language:changed';

let current = DEFAULT_LANGUAGE;

export function isLanguage(code) {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(dictionaries, code);
}

function textIn(tables, language, key) {
  const table = tables[language];
  if (!table || !Object.prototype.hasOwnProperty.call(table, key)) return '';
  const text = table[key];
  return typeof text === 'string' ? text : '';
}

// Pure lookup behind t, kept apart so that its fallbacks can be checked against any tables.
export function translate(tables, language, key) {
  return textIn(tables, language, key) || textIn(tables, DEFAULT_LANGUAGE, key) || key;
}

// Fills the {name} holes of a text from values; a hole without a value stays as it is.
export function fill(text, values) {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (hole, name) => (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : hole));
}

// t('tabs.reset.message', { name }) fills the text's holes; t(key) alone is the plain lookup.
export function t(key, values) {
  return fill(translate(dictionaries, current, key), values);
}

export function getLanguage() {
  return current;
}

function isIconElement(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return false;
  if (node.hasAttribute('data-lucide')) return true;
  return node.classList.contains('lucide') && node.namespaceURI === 'http://www.w3.org/2000/svg';
}

// Toolbar buttons hold an icon before their label: the icon stays, only the words change.
function setTextKeepingIcons(element, text) {
  const icons = Array.from(element.childNodes).filter(isIconElement);
  if (icons.length === 0) {
    element.textContent = text;
    return;
  }
  for (const child of Array.from(element.childNodes)) {
    if (!icons.includes(child)) child.remove();
  }
  element.append(document.createTextNode(text));
}

// Attributes that carry a key of their own, beside the element's text: data-i18n-title="key".
const KEYED_ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'alt'];
const MARKED = ['[data-i18n]', ...KEYED_ATTRIBUTES.map((name) => `[data-i18n-${name}]`)].join(', ');

function translateElement(element) {
  const key = element.getAttribute('data-i18n');
  if (key) {
    const text = t(key);
    const attribute = element.getAttribute('data-i18n-attr');
    if (attribute) {
      element.setAttribute(attribute, text);
    } else {
      setTextKeepingIcons(element, text);
    }
  }
  for (const name of KEYED_ATTRIBUTES) {
    const attributeKey = element.getAttribute(`data-i18n-${name}`);
    if (attributeKey) element.setAttribute(name, t(attributeKey));
  }
}

export function applyTranslations(root) {
  const scope = root || document;
  if (scope.nodeType === Node.ELEMENT_NODE && scope.matches(MARKED)) translateElement(scope);
  scope.querySelectorAll(MARKED).forEach(translateElement);
}

// Properties for elt() that give an element's attributes their texts now and keep them following
// the language: keyed({ title: 'btn.stop.title', 'aria-label': 'btn.stop.title' }).
export function keyed(attributes) {
  const props = {};
  for (const [name, key] of Object.entries(attributes)) {
    props[name] = t(key);
    props[`data-i18n-${name}`] = key;
  }
  return props;
}

// An element whose whole text is the key's text, kept in the current language.
export function tElt(tag, key, props = {}) {
  return elt(tag, { ...props, 'data-i18n': key }, t(key));
}

function makeCurrent(code) {
  current = code;
  document.documentElement.setAttribute('lang', code);
  applyTranslations(document);
  document.dispatchEvent(new CustomEvent(LANGUAGE_EVENT, { detail: { language: code } }));
}

export function setLanguage(code) {
  if (!isLanguage(code)) return;
  writeStored(LANGUAGE_STORAGE_KEY, code);
  makeCurrent(code);
}

// Start-up: show the stored language at once, then let the configured language win when the
// backend names a different one. A failed call leaves the page as it is. `known` is the
// configured language when the shell could name it before the page's script ran: it wins at
// once, so the first drawn page is already in it.
export async function initLanguage(known) {
  const stored = readStored(LANGUAGE_STORAGE_KEY);
  const start = isLanguage(stored) ? stored : DEFAULT_LANGUAGE;
  if (isLanguage(known) && known !== start) {
    setLanguage(known);
  } else {
    makeCurrent(start);
  }

  if (!hasMethod('GetConfiguration')) return;
  try {
    const configuration = await callBackend('GetConfiguration');
    const configured = configuration && typeof configuration === 'object' ? configuration.Lenguaje : undefined;
    if (isLanguage(configured) && configured !== current) setLanguage(configured);
  } catch (err) {
    console.warn('No se pudo obtener el idioma desde backend:', err);
  }
}

export const i18nApi = Object.freeze({ t, setLanguage, getLanguage, applyTranslations });
