// File names and bytes of the saved package and the downloaded answer, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFile, base64ToBytes, bytesToBase64, isPackageFileName, packageFileName } from '../src/package/files.js';

test('package file names', () => {
  const cases = [
    ['Mi Proyecto', 'mi-proyecto.tulvar'],
    ['   ', 'proyecto.tulvar'],
    ['', 'proyecto.tulvar'],
    [undefined, 'proyecto.tulvar'],
    ['  Ñandú & Co. ', '-and-co-.tulvar'],
    ['!!!', '-.tulvar'],
    ['api_v2-final', 'api_v2-final.tulvar'],
  ];
  for (const [name, expect] of cases) assert.equal(packageFileName(name), expect, JSON.stringify(name));
});

test('answer file names and types follow the text\'s kind', () => {
  const cases = [
    ['  Mi Respuesta!! ', '{"a":1}', 'mi-respuesta.json', 'application/json'],
    ['  Mi Respuesta!! ', '<a>1</a>', 'mi-respuesta.xml', 'application/xml'],
    ['  Mi Respuesta!! ', 'hola', 'mi-respuesta.txt', 'text/plain'],
    ['x', '', 'x.txt', 'text/plain'],
    ['', '[1]', 'respuesta.json', 'application/json'],
    ['   ', 'a', 'respuesta.txt', 'text/plain'],
    ['***', 'a', 'respuesta.txt', 'text/plain'],
    ['--a--', 'a', 'a.txt', 'text/plain'],
  ];
  for (const [name, text, fileName, type] of cases) {
    assert.deepEqual(answerFile(name, text), { fileName, type }, `${JSON.stringify(name)} ${JSON.stringify(text)}`);
  }
});

test('only .tulvar files are imported, whatever the case', () => {
  const cases = [['FLOW.TULVAR', true], ['a.b.tulvar', true], ['tulvar', true], ['flow.json', false], ['flow.tulvar.json', false], ['flowtulvar', false], ['.tulvar', true]];
  for (const [name, expect] of cases) assert.equal(isPackageFileName(name), expect, name);
});

test('base64 round trip of every byte value and of large packages', () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  assert.equal(bytesToBase64(all), Buffer.from(all).toString('base64'));
  assert.deepEqual(base64ToBytes(bytesToBase64(all)), all);
  const large = Uint8Array.from({ length: 200_000 }, (_, i) => (i * 31) % 256);
  assert.equal(bytesToBase64(large), Buffer.from(large).toString('base64'));
  assert.deepEqual([...base64ToBytes('')], []);
  assert.deepEqual([...base64ToBytes('AAE=')], [0, 1]);
});
