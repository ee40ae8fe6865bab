// Variables in the window: environments defined in the configuration view, {{BASE_URL}} and
// {{TOKEN}} used in the API client and in an EndPoint of a flow, the active environment switched
// beside Send and beside Run, and every request checked where it lands (a local recording
// server); the marks, the names offered after "{{" and the hover texts.

import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { callServe, pageSuite, until } from './harness.mjs';
import { edge, loadFlow, node } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 240_000 };
const DEV_TOKEN = 'dev-t0ken-5ecret';
const PROD_TOKEN = 'prod-t0ken-5ecret';

function flow() {
  return {
    name: 'Variables',
    nodes: [
      node('s', 'Start', { x: 40, y: 80 }),
      node('ep', 'EndPoint', { x: 300, y: 80, config: { method: 'GET', url: '', headers: [], params: [], auth: { type: 'none' }, body: { mode: 'none' } } }),
      node('e', 'End', { x: 560, y: 80 }),
    ],
    edges: [edge('1', 's', 'ep'), edge('2', 'ep', 'e')],
  };
}

// Adds an environment with its variables through the configuration view, as a user does.
async function defineEnvironment(page, name, variables) {
  await page.fill('#config-env-name', name);
  await page.click('#config-env-add');
  assert.equal(await page.inputValue('#config-env-edited'), name);
  for (const [key, value, sensitive] of variables) {
    await page.fill('#config-env-var-key', key);
    await page.fill('#config-env-var-value', value);
    await page.click('#config-env-var-add');
    if (sensitive) await page.locator('#config-env-table tr', { hasText: key }).locator('.config-kv-sensitive').check();
  }
}

// The requests that reach the server while `action` runs, once `count` have.
async function received(target, count, action) {
  const from = target.requests.length;
  await action();
  await until(`${count} request(s) at the server`, () => target.requests.length >= from + count);
  return target.requests.slice(from).map((r) => ({ url: r.url, authorization: r.headers.authorization }));
}

// The centre of the first element matching `selector`, for the pointer.
async function centre(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  assert.ok(box, `${selector} is drawn`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function hover(page, selector) {
  const { x, y } = await centre(page, selector);
  await page.mouse.move(x, y);
  await page.waitForSelector('#var-tooltip:not([hidden])');
  return page.textContent('#var-tooltip');
}

describe('variables and environments in the window', TIMEOUT, () => {
  const suite = pageSuite({ target: true, language: 'es' });
  before(async () => {
    await loadFlow(suite.session, suite.scratch.dir, flow());
  });

  test('environments defined in the configuration view drive the API client and a flow; each switch changes what is sent', async () => {
    const { page, target } = suite;
    await page.click('.app-main-tab[data-view="configuration"]');
    await page.waitForSelector('#config-dirty-indicator');
    assert.equal(await page.textContent('#config-env-table'), 'No hay entornos definidos.');
    await defineEnvironment(page, 'dev', [['BASE_URL', `${target.url}/dev`], ['TOKEN', DEV_TOKEN, true]]);
    await defineEnvironment(page, 'prod', [['BASE_URL', `${target.url}/prod`], ['TOKEN', PROD_TOKEN, true]]);
    // A second environment of the same name is refused and said so.
    await page.fill('#config-env-name', 'dev');
    await page.click('#config-env-add');
    assert.equal(await page.textContent('#config-env-status'), 'Ya existe un entorno con ese nombre.');
    await page.selectOption('#config-env-active', 'dev');
    await page.click('#config-save-all');
    await page.waitForFunction(() => document.getElementById('config-toast')?.textContent === 'se ha guardado con exito');

    // The API client shows the active environment beside Send.
    await page.click('.app-main-tab[data-view="api"]');
    await page.waitForSelector('#api-tabs .api-tab');
    await page.waitForFunction(() => document.getElementById('api-environment').value === 'dev');
    assert.deepEqual(await page.$$eval('#api-environment option', (os) => os.map((o) => o.textContent)), ['Sin entorno', 'dev', 'prod']);
    await page.selectOption('#api-ep-method', 'GET');
    await page.fill('#api-ep-url', '{{BASE_URL}}/items');
    await page.click('.ep-tab-btn[data-tab="api-ep-headers"]');
    await page.click('[data-add="headers"]');
    await page.fill('[data-table="headers"] .api-kv-key', 'Authorization');
    await page.fill('[data-table="headers"] .api-kv-value', 'Bearer {{ TOKEN }}');
    const sendOnce = () => received(target, 1, () => page.click('#api-send'));
    assert.deepEqual(await sendOnce(), [{ url: '/dev/items', authorization: `Bearer ${DEV_TOKEN}` }]);
    await page.waitForSelector('.api-response-status-success');

    await page.selectOption('#api-environment', 'prod');
    await until('the switch to reach the builder', () => page.evaluate(() => document.getElementById('builder-environment').value === 'prod'));
    assert.deepEqual(await sendOnce(), [{ url: '/prod/items', authorization: `Bearer ${PROD_TOKEN}` }]);

    // The flow's EndPoint, written in its dialog, follows the switch beside Run.
    await page.click('.app-main-tab[data-view="builder"]');
    assert.equal(await page.inputValue('#builder-environment'), 'prod');
    await page.dblclick('#canvas .node[data-id="ep"] .node-header');
    await page.waitForSelector('#node-modal-backdrop.open');
    await page.fill('#ep-url', '{{BASE_URL}}/flow');
    await page.click('.ep-tab-btn[data-tab="ep-headers-panel"]');
    await page.click('#ep-headers-add');
    await page.fill('#ep-headers-panel .kv-key', 'Authorization');
    await page.fill('#ep-headers-panel .kv-value', 'Bearer {{TOKEN}}');
    await page.click('#node-modal-save');
    const runOnce = async () => {
      const got = await received(target, 1, () => page.click('#btn-run'));
      await page.waitForSelector('#terminal-modal-backdrop.open');
      await page.click('#terminal-modal-close');
      return got;
    };
    assert.deepEqual(await runOnce(), [{ url: '/prod/flow', authorization: `Bearer ${PROD_TOKEN}` }]);
    await page.selectOption('#builder-environment', 'dev');
    await until('the switch to reach the API client', () => page.evaluate(() => document.getElementById('api-environment').value === 'dev'));
    assert.deepEqual(await runOnce(), [{ url: '/dev/flow', authorization: `Bearer ${DEV_TOKEN}` }]);
    await page.selectOption('#builder-environment', '');
    await until('the switch to reach the API client', () => page.evaluate(() => document.getElementById('api-environment').value === ''));

    // The configuration view shows the switch made elsewhere, and nothing there is unsaved.
    await page.click('.app-main-tab[data-view="configuration"]');
    assert.equal(await page.inputValue('#config-env-active'), '');
    assert.equal(await page.textContent('#config-dirty-indicator'), 'Sin cambios');
    await page.selectOption('#config-env-active', 'dev');
    await page.click('#config-save-all');
    await page.waitForFunction(() => document.getElementById('builder-environment').value === 'dev');
  });

  test('references are marked by look, hovering tells the value (dots for a sensitive one), and "{{" offers the names', async () => {
    const { page, target } = suite;
    await page.click('.app-main-tab[data-view="api"]');
    await page.fill('#api-ep-url', '{{BASE_URL}}/a/{{TOKEN}}/{{$guid}}/{{NOPE}}');
    const looks = () => page.$$eval('.api-request-line .var-mark', (marks) => marks.map((m) => `${m.dataset.name}:${m.className}`));
    assert.deepEqual(await looks(), [
      'BASE_URL:var-mark var-mark-defined', 'TOKEN:var-mark var-mark-sensitive', '$guid:var-mark var-mark-builtin', 'NOPE:var-mark var-mark-undefined',
    ]);
    assert.equal(await hover(page, '.api-request-line .var-mark-defined'), `BASE_URL = ${target.url}/dev`);
    assert.equal(await hover(page, '.api-request-line .var-mark-sensitive'), 'TOKEN = •••••••• (sensible)');
    assert.equal(await hover(page, '.api-request-line .var-mark-undefined'), 'NOPE: no definida, se envía tal cual');
    assert.doesNotMatch(await page.content(), new RegExp(`${DEV_TOKEN}|${PROD_TOKEN}`), 'no secret in the page outside the field that edits it');

    // Typing in the URL: "{{" opens the list with the defined names first; Enter takes the
    // chosen one (and sends nothing), the braces closed.
    const sent = target.requests.length;
    await page.fill('#api-ep-url', '');
    await page.click('#api-ep-url');
    await page.keyboard.type('{{');
    await page.waitForSelector('#var-hints:not([hidden])');
    assert.deepEqual((await page.$$eval('#var-hints .var-hint-name', (els) => els.map((e) => e.textContent))).slice(0, 3), ['BASE_URL', 'TOKEN', '$timestamp']);
    await page.keyboard.type('to');
    assert.deepEqual(await page.$$eval('#var-hints .var-hint-name', (els) => els.map((e) => e.textContent)), ['TOKEN']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#api-ep-url'), '{{TOKEN}}');
    assert.equal(await page.isHidden('#var-hints'), true);
    assert.equal(target.requests.length, sent, 'Enter chose a name and sent nothing');
    await page.keyboard.type('/{{ba');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#var-hints'), true);
    assert.equal(await page.inputValue('#api-ep-url'), '{{TOKEN}}/{{ba');

    // The body editor: the same list and marks, inside JSON.
    await page.click('.ep-tab-btn[data-tab="api-ep-body"]');
    await page.selectOption('#api-ep-body-mode', 'json');
    await page.click('.api-body-editor .CodeMirror');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Delete');
    await page.keyboard.type('{"a": "{{BA');
    await page.waitForSelector('#var-hints:not([hidden])');
    await page.keyboard.press('Tab');
    await page.keyboard.type('", "b": "{{TOKEN}}", "c": "{{nope}}"}');
    const body = () => page.evaluate(() => document.querySelector('.api-body-editor .CodeMirror').CodeMirror.getValue());
    assert.equal(await body(), '{"a": "{{BASE_URL}}", "b": "{{TOKEN}}", "c": "{{nope}}"}');
    for (const look of ['defined', 'sensitive', 'undefined']) {
      assert.ok(await page.isVisible(`.api-body-editor .cm-var-mark-${look}`), `a ${look} mark in the body`);
    }
    assert.equal(await hover(page, '.api-body-editor .cm-var-mark-sensitive'), 'TOKEN = •••••••• (sensible)');

    // The EndPoint dialog marks its fields too, and names a newly saved variable at once.
    await page.click('.app-main-tab[data-view="configuration"]');
    await page.fill('#config-global-key', 'NOPE');
    await page.fill('#config-global-value', 'ahora-si');
    await page.click('#config-add-global');
    await page.click('#config-save-all');
    await page.waitForFunction(() => document.getElementById('config-toast')?.textContent === 'se ha guardado con exito');
    await page.click('.app-main-tab[data-view="builder"]');
    await page.dblclick('#canvas .node[data-id="ep"] .node-header');
    await page.waitForSelector('#node-modal-backdrop.open');
    await page.fill('#ep-url', '{{BASE_URL}}/{{NOPE}}/{{MISSING}}');
    await page.waitForFunction(() => document.querySelectorAll('#endpoint-section .var-mark').length === 3);
    assert.deepEqual(await page.$$eval('#endpoint-section .var-mark', (marks) => marks.map((m) => m.className.replace('var-mark ', ''))),
      ['var-mark-defined', 'var-mark-defined', 'var-mark-undefined']);
    assert.equal(await hover(page, '#endpoint-section .var-mark[data-name="NOPE"]'), 'NOPE = ahora-si');
    await page.click('#node-modal-cancel');
  });

  test('renaming and deleting environments in the configuration view reaches the switches; no sensitive value reaches the file', async () => {
    const { page, session } = suite;
    await page.click('.app-main-tab[data-view="configuration"]');
    await page.selectOption('#config-env-edited', 'prod');
    await page.fill('#config-env-name', 'staging');
    await page.click('#config-env-rename');
    assert.deepEqual(await page.$$eval('#config-env-edited option', (os) => os.map((o) => o.value)), ['dev', 'staging']);
    assert.deepEqual(await page.$$eval('#config-env-table .config-kv-key', (cells) => cells.map((c) => c.textContent)), ['BASE_URL', 'TOKEN']);
    await page.selectOption('#config-env-edited', 'dev');
    await page.click('#config-env-delete');
    await page.waitForSelector('#dialog-backdrop.open');
    await page.click('#dialog-cancel');
    assert.deepEqual(await page.$$eval('#config-env-edited option', (os) => os.map((o) => o.value)), ['dev', 'staging'], 'a cancelled deletion keeps it');
    await page.click('#config-env-delete');
    await page.click('#dialog-confirm');
    assert.deepEqual(await page.$$eval('#config-env-edited option', (os) => os.map((o) => o.value)), ['staging']);
    assert.equal(await page.inputValue('#config-env-active'), '', 'the deleted environment was the active one');
    await page.click('#config-save-all');
    await page.waitForFunction(() => [...document.querySelectorAll('#builder-environment option')].map((o) => o.value).join() === ',staging');

    const saved = await callServe(session.url, 'GetEnvironments');
    assert.equal(saved.Active, '');
    assert.deepEqual(Object.keys(saved.Environments), ['staging']);
    assert.equal(saved.Environments.staging.Variables.TOKEN.Value, PROD_TOKEN, 'kept in memory');
    const file = await readFile(join(session.home, '.config', 'MervaleTulvar', 'environments.json'), 'utf8');
    assert.match(file, /"staging"/);
    assert.doesNotMatch(file, new RegExp(`${PROD_TOKEN}|${DEV_TOKEN}`));
  });
});
