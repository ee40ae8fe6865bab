// The dictionaries and the lookup rules behind window.tulvarI18n.t, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { dictionaries } from '../src/i18n/index.js';
import { translate, DEFAULT_LANGUAGE, LANGUAGES } from '../src/core/i18n.js';

test('the three languages hold the same keys, each with a non-empty text', () => {
  assert.deepEqual([...LANGUAGES].sort(), ['en', 'es', 'pt']);
  assert.equal(DEFAULT_LANGUAGE, 'es');
  const reference = Object.keys(dictionaries.es).sort();
  for (const language of LANGUAGES) {
    assert.deepEqual(Object.keys(dictionaries[language]).sort(), reference, `keys of ${language}`);
    for (const [key, text] of Object.entries(dictionaries[language])) {
      assert.equal(typeof text, 'string', `${language} ${key}`);
      assert.notEqual(text.trim(), '', `${language} ${key} is empty`);
    }
  }
});

test('translate falls back to Spanish, then to the key, and never gives an empty text', () => {
  const tables = {
    es: { greet: 'Hola', onlyEs: 'Solo español', blankEs: '', nonText: 'Texto' },
    en: { greet: 'Hello', onlyEs: '', blankEs: '', nonText: 42 },
    pt: {},
  };
  const cases = [
    ['en', 'greet', 'Hello'],
    ['es', 'greet', 'Hola'],
    ['pt', 'greet', 'Hola'],
    ['en', 'onlyEs', 'Solo español'],
    ['en', 'nonText', 'Texto'],
    ['en', 'blankEs', 'blankEs'],
    ['es', 'missing.key', 'missing.key'],
    ['pt', 'missing.key', 'missing.key'],
    ['xx', 'greet', 'Hola'],
    ['en', 'toString', 'toString'],
    ['en', '__proto__', '__proto__'],
  ];
  for (const [language, key, expected] of cases) {
    assert.equal(translate(tables, language, key), expected, `${language} ${key}`);
  }
});

test('every key the markup names is in the dictionary', async () => {
  const html = await readFile(new URL('../index.html', import.meta.url), 'utf8');
  const keys = [...html.matchAll(/data-i18n="([^"]*)"/g)].map((m) => m[1]);
  assert.ok(keys.includes('app.title'));
  for (const key of keys) assert.ok(key in dictionaries.es, `unknown key ${key} in index.html`);
});

test('the markup carries the Spanish texts before translation', async () => {
  const html = await readFile(new URL('../index.html', import.meta.url), 'utf8');
  for (const [tag, key, text] of html.matchAll(/data-i18n="([^"]*)"[^>]*>([^<]*)</g)) {
    const attribute = tag.match(/data-i18n-attr="([^"]*)"/);
    if (attribute) {
      assert.ok(tag.includes(`${attribute[1]}="${dictionaries.es[key]}"`), `markup ${attribute[1]} of ${key}`);
    } else {
      assert.equal(text, dictionaries.es[key], `markup text of ${key}`);
    }
  }
});
