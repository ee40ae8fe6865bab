// What the payload and body checks report, and how texts are recognised and formatted. The XML
// parser and serialiser are the browser's; here a small stand-in gives the parse outcome, so the
// rules on top of it (kinds, messages, cuts, line breaks) are what is tested.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectTextKind, formatXmlText } from '../src/editor/text-format.js';
import { formatBody, formatPayload, validateBody, validatePayload } from '../src/builder/kinds/text-checks.js';

// Parses "well-formed" as any text whose tags balance; otherwise a parser error with `error`.
function fakeXml(error = 'error on line 1 at column 12: Opening and ending tag mismatch: b line 1 and a') {
  const balanced = (text) => {
    const stack = [];
    for (const [tag, close, name] of text.matchAll(/<(\/?)([A-Za-z][\w-]*)[^>]*>/g)) {
      if (tag.endsWith('/>')) continue;
      if (!close) stack.push(name);
      else if (stack.pop() !== name) return false;
    }
    return stack.length === 0;
  };
  return {
    DOMParser: class {
      parseFromString(text) {
        const ok = balanced(text);
        return {
          text,
          documentElement: ok ? {} : null,
          getElementsByTagName: (name) => (name === 'parsererror' && !ok ? [{ textContent: error }] : []),
        };
      }
    },
    XMLSerializer: class {
      serializeToString(doc) { return doc.text; }
    },
  };
}

test('text kinds by shape', () => {
  const cases = [
    ['', ''], ['   ', ''], [null, ''], ['{}', 'json'], ['  [1,2,]  ', 'json'], ['[1,2', ''], ['{"a":1]', ''],
    ['<a/>', 'xml'], [' <a>1</a>\n', 'xml'], ['hello', ''], ['<a', ''], ['1', ''],
  ];
  for (const [text, kind] of cases) assert.equal(detectTextKind(text), kind, JSON.stringify(text));
});

test('XML formatting puts a line break between tags that touch, and fails on bad documents', () => {
  const xml = fakeXml();
  assert.equal(formatXmlText('<a><b>1</b></a>', xml), '<a>\n<b>1</b>\n</a>');
  assert.equal(formatXmlText('<a> <b/></a>', xml), '<a> <b/>\n</a>');
  assert.throws(() => formatXmlText('<a><b>1</a>', xml), { message: 'XML inválido' });
});

test('payload checks: by shape, with the exact texts and styles', () => {
  const xml = fakeXml('x'.repeat(200));
  const cases = [
    [validatePayload, '[1,2,]', /^JSON inválido: \S/, 'err'],
    [validatePayload, 'hello', /^Solo se valida JSON\/XML$/, 'err'],
    [validatePayload, '[1,2', /^Solo se valida JSON\/XML$/, 'err'],
    [validatePayload, '', /^Solo se valida JSON\/XML$/, 'err'],
    [validatePayload, '{"a":1}', /^JSON válido$/, 'ok'],
    [validatePayload, '<a>1</a>', /^XML válido$/, 'ok'],
    [validatePayload, '<a>1</b>', /^XML inválido: x{120}$/, 'err'],
    [formatPayload, 'hello', /^Solo se formatea JSON\/XML$/, 'err'],
    [formatPayload, '{"a":[1,}', /^Error al formatear: \S/, 'err'],
    [formatPayload, '<a>1</b>', /^Error al formatear: XML inválido$/, 'err'],
    [formatPayload, '[1, 2]', /^JSON formateado$/, 'ok'],
    [formatPayload, '<a><b/></a>', /^XML formateado$/, 'ok'],
  ];
  for (const [check, text, message, style] of cases) {
    const result = check(text, xml);
    assert.match(result.text, message, `${check.name}(${text})`);
    assert.equal(result.style, style, `${check.name}(${text})`);
  }
  assert.equal(formatPayload('[1, {"b": 2}]', xml).value, '[\n  1,\n  {\n    "b": 2\n  }\n]');
  assert.equal(formatPayload('hello', xml).value, undefined);
});

test('body checks go by the chosen mode, not the text', () => {
  const xml = fakeXml();
  const cases = [
    [validateBody, 'json', '<a/>', 'JSON inválido: ', 'err'],
    [validateBody, 'xml', '<a/>', 'XML válido', 'ok'],
    [validateBody, 'text', '{}', 'Solo valida JSON/XML.', ''],
    [validateBody, 'sparql', '{}', 'Solo valida JSON/XML.', ''],
    [formatBody, 'json', '{"a":1}', 'JSON formateado', 'ok'],
    [formatBody, 'text', '{"a":1}', 'Solo se formatea JSON/XML.', ''],
  ];
  for (const [check, mode, text, message, style] of cases) {
    const result = check(mode, text, xml);
    assert.ok(result.text.startsWith(message), `${check.name}(${mode}, ${text}): ${result.text}`);
    assert.equal(result.style, style);
  }
});
