// The dictionaries and the lookup rules behind window.tulvarI18n.t, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { dictionaries } from '../src/i18n/index.js';
import { fill, translate, DEFAULT_LANGUAGE, LANGUAGES } from '../src/core/i18n.js';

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

test('fill puts values into the holes, and only there', () => {
  const cases = [
    ['{count} nodos seleccionados', { count: 3 }, '3 nodos seleccionados'],
    ['"{name}" es el único flujo abierto.', { name: 'A {count} $& $1' }, '"A {count} $& $1" es el único flujo abierto.'],
    ['Terminal - {name}', {}, 'Terminal - {name}'],
    ['ej: {{file_id}} o ruta lógica', undefined, 'ej: {{file_id}} o ruta lógica'],
    ['{a}{b}{a}', { a: 1, b: 0 }, '101'],
    ['{toString}', {}, '{toString}'],
  ];
  for (const [text, values, expected] of cases) assert.equal(fill(text, values), expected, text);
});

test('a text keeps its {holes} in every language', () => {
  const holes = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const [key, text] of Object.entries(dictionaries.es)) {
    for (const language of ['en', 'pt']) {
      assert.deepEqual(holes(dictionaries[language][key]), holes(text), `${language} ${key}`);
    }
  }
});

test('no English or Portuguese text is left in Spanish', () => {
  for (const [key, text] of Object.entries(dictionaries.en)) {
    assert.doesNotMatch(text, /[ñ¿¡áéíóú]/i, `en ${key}: ${text}`);
  }
  for (const [key, text] of Object.entries(dictionaries.pt)) {
    if (text === dictionaries.es[key]) assert.doesNotMatch(text, /[ñ¿¡]|ción/, `pt ${key}: ${text}`);
  }
});

// The words the page's users and its other parts know it by, in Spanish, word for word.
test('the Spanish table holds the page\'s own texts', () => {
  const cases = [
    ['node.title', 'Configuración de Nodo'], ['node.save', 'Guardar'], ['node.close', 'Cerrar'],
    ['node.id', 'ID (UUID)'], ['node.start.payload', 'Payload inicial (JSON / XML)'],
    ['node.transform.add', '+ Agregar mapeo'], ['node.router.empty', 'Conecta este Router a otros nodos para definir rutas condicionales.'],
    ['node.calc.direct', '(Indefinido / ruta directa)'], ['node.py.noExposes', 'No se detectaron variables @expose.'],
    ['node.for.onePerLine', 'Un valor por línea'], ['node.ep.body.binary', 'File / Binary Ref'],
    ['menu.node.edit', 'Editar nodo'], ['menu.node.clone', 'Clonar selección'], ['menu.node.delete', 'Eliminar selección'],
    ['menu.node.one', '1 nodo seleccionado'], ['menu.edge.delete', 'Eliminar conexión(es)'], ['canvas.router.none', 'Sin rutas configuradas'],
    ['tabs.reset.title', 'Reiniciar proyecto'], ['tabs.delete.title', 'Eliminar pestaña'], ['tabs.menu.edit', 'Editar proyecto'],
    ['project.unnamed', 'Proyecto sin nombre'], ['terminal.notRun', 'Sin ejecutar aún'], ['terminal.validJson', '✓ JSON válido'],
    ['terminal.fileName', 'respuesta'], ['api.menu.newRequest', '+ Nueva Request'], ['api.menu.clone', 'Clone'],
    ['api.toast.saved', 'Endpoint guardado'], ['api.sending', 'Enviando...'], ['api.newRequestName', 'Nuevo request'],
    ['config.toastSaved', 'Configuración guardada con éxito.'], ['theme.toDark', 'Cambiar a tema oscuro'], ['theme.toggle', 'Cambiar tema'],
  ];
  for (const [key, text] of cases) assert.equal(dictionaries.es[key], text, key);
});

// Every key the page's source names is in the tables: a key missing there would show as itself.
test('every key the page\'s script names is in the dictionary', async () => {
  const root = new URL('../src/', import.meta.url);
  const files = (await readdir(root, { recursive: true })).filter((f) => f.endsWith('.js') && !f.startsWith('i18n'));
  const prefixes = 'app|tabs|sidebar|btn|api|config|dialog|toast|builder|node|checks|menu|canvas|package|project|terminal|py|theme|language';
  const pattern = new RegExp(`'((?:${prefixes})\\.[A-Za-z0-9.]+)'`, 'g');
  const named = new Set();
  for (const file of files) {
    const source = await readFile(new URL(file, root), 'utf8');
    for (const [, key] of source.matchAll(pattern)) named.add(key);
  }
  // A ForNode list's placeholder: a path of the flow's config, not a key.
  named.delete('config.KEY');
  assert.ok(named.size > 200, `only ${named.size} keys found`);
  const missing = [...named].filter((key) => !(key in dictionaries.es));
  assert.deepEqual(missing, []);
});
