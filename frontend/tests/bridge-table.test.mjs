// The page's list of bridge methods (core/bridge.js) against the backend's dispatch table, as the
// serve executable publishes it: the bridge script it hands to the page defines one function per
// table entry, and every listed method is answered (an unknown one is not).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { startServe } from './harness.mjs';

globalThis.window = {};
const { BRIDGE_METHODS } = await import('../src/core/bridge.js');

let serve;
let origin;
let token;
before(async () => {
  serve = await startServe();
  const url = new URL(serve.url);
  origin = url.origin;
  token = new URLSearchParams(url.hash.slice(1)).get('token');
});
after(async () => { if (serve) await serve.stop(); });

test('the backend table and the page list name the same methods, in the same order', async () => {
  const script = await (await fetch(`${origin}/bridge.js`)).text();
  const window = {};
  const sandbox = {
    window,
    location: { hash: '', pathname: '/', search: '' },
    history: { state: null, replaceState() {} },
    sessionStorage: { getItem: () => '', setItem() {} },
    URLSearchParams,
    fetch: () => Promise.reject(new Error('not in this test')),
  };
  sandbox.globalThis = sandbox;
  sandbox.self = sandbox;
  vm.runInNewContext(script, sandbox);
  const bridge = window.tulvar ?? sandbox.tulvar;
  assert.ok(bridge, 'the bridge script defines window.tulvar');
  const published = Object.keys(bridge).filter((name) => typeof bridge[name] === 'function');
  assert.deepEqual(published, [...BRIDGE_METHODS]);
});

test('every listed method is answered; a name outside the table is not', async () => {
  const call = (name) => fetch(`${origin}/bridge/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tulvar-Token': token },
    // One argument too many for every method: the table answers without running anything.
    body: JSON.stringify([null, null, null, null, null, null]),
  });
  for (const name of BRIDGE_METHODS) {
    const response = await call(name);
    assert.notEqual(response.status, 404, name);
    const reply = await response.json();
    assert.equal(reply.ok, false, name);
  }
  assert.equal((await call('DeleteEverything')).status, 404);
});
