// The bridge wrapper: every outcome of a shell call ends as a resolved value or a rejected Error
// carrying the backend's text, including a page opened without any shell.

import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = {};
const { backend, callBackend, hasBridge, hasMethod, BRIDGE_METHODS } = await import('../src/core/bridge.js');

test('a page without a shell has no bridge, and every call rejects with a readable text', async () => {
  delete window.tulvar;
  assert.equal(hasBridge(), false);
  assert.equal(hasMethod('GetConfiguration'), false);
  for (const name of BRIDGE_METHODS) {
    await assert.rejects(backend[name](), (err) => {
      assert.ok(err instanceof Error);
      assert.match(err.message, /^Backend no disponible: /);
      assert.ok(err.message.includes(name), err.message);
      return true;
    });
  }
});

test('shell outcomes become a value or an Error with the backend text', async (t) => {
  const cases = [
    { name: 'resolved value passes through', method: async (a, b) => ({ sum: a + b }), args: [2, 3], value: { sum: 5 } },
    { name: 'null result stays null', method: async () => null, args: [], value: null },
    { name: 'rejection with an Error keeps its text', method: async () => { throw new Error('archivo no encontrado'); }, args: [], error: 'archivo no encontrado' },
    { name: 'rejection with a bare string becomes an Error', method: () => Promise.reject('clave incorrecta'), args: [], error: 'clave incorrecta' },
    { name: 'rejection with an object takes its message', method: () => Promise.reject({ message: 'tiempo agotado' }), args: [], error: 'tiempo agotado' },
    { name: 'a method that throws synchronously still rejects', method: () => { throw new Error('roto'); }, args: [], error: 'roto' },
    { name: 'a method returning a plain value resolves with it', method: () => 'se ha guardado con exito', args: [], value: 'se ha guardado con exito' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const seen = [];
      window.tulvar = { RunFlow: (...args) => { seen.push(args); return c.method(...args); } };
      const call = callBackend('RunFlow', ...c.args);
      assert.ok(call instanceof Promise);
      if ('error' in c) {
        await assert.rejects(call, (err) => err instanceof Error && err.message === c.error);
      } else {
        assert.deepEqual(await call, c.value);
      }
      assert.deepEqual(seen, [c.args]);
    });
  }
});

test('a bridge that lacks one method rejects calls to it and still serves the others', async () => {
  window.tulvar = { GetConfiguration: async () => ({ Lenguaje: 'pt' }) };
  assert.equal(hasMethod('GetConfiguration'), true);
  assert.equal(hasMethod('RunFlow'), false);
  assert.deepEqual(await backend.GetConfiguration(), { Lenguaje: 'pt' });
  await assert.rejects(backend.RunFlow({}), /Backend no disponible: el método RunFlow/);
});
