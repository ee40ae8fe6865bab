// Checks on responses in Chromium against serve mode: rows edited in the EndPoint dialog and in
// the API client (added, switched off, reordered by keyboard and pointer, removed) and kept through
// save, reopen, export, the workspace and local storage; the API client's checks tab after a send;
// the terminal's checks panel, the progress line and the timing panel after a run.
//
// The suites "with the page's answers" give the page the backend's answers as the contract shapes
// them (RunChecks, the checks of RunEndpoint and RunProgress), so that what the page draws is
// checked exactly. The suite "with the backend" sends and runs for real, and is skipped while the
// backend's bridge table has no RunChecks.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { callServe, openSession, saveArtifact, startTargetServer, until } from './harness.mjs';
import { edge, exportCurrentTab, loadFlow, loopFlow, node, scratchFolder } from './builder-helpers.mjs';
import { SAMPLE_OUTCOMES, SAMPLE_TALLIES, answerChecks, checkRow, editRow, rowsOf } from './checks-helpers.mjs';

const TIMEOUT = { timeout: 300_000 };

// ---- helpers --------------------------------------------------------------------------------

const row = checkRow;

// Drags row `from`'s handle with the pointer and lets go over the lower half of row `to`.
async function dragRow(page, scope, from, to) {
  const handle = await row(page, scope, from).locator('.row-move').boundingBox();
  const over = await row(page, scope, to).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2, over.y + over.height * 0.5, { steps: 4 });
  await page.mouse.move(handle.x + handle.width / 2, over.y + over.height * 0.9, { steps: 2 });
  await page.mouse.up();
}

const operatorsOf = (page, scope, index) => row(page, scope, index).locator('.check-op option').evaluateAll((options) => options.map((o) => o.value));

async function backendHasChecks(session) {
  const script = await (await fetch(new URL('/bridge.js', session.url))).text();
  return script.includes('"RunChecks"');
}

const NO_BACKEND = 'the backend has no RunChecks in its bridge table yet (checks are not evaluated by this tulvar-serve)';

function checksFlow(url, checks, extra = {}) {
  return {
    name: 'Comprobado',
    nodes: [
      node('s', 'Start', { x: 40, y: 60, config: { payload: '{}' } }),
      node('ep', 'EndPoint', { name: 'Pedido', x: 340, y: 60, config: {
        method: 'GET', url, params: [], headers: [], auth: { type: 'none' }, body: { mode: 'none' }, checks, ...extra,
      } }),
      node('e', 'End', { x: 640, y: 60 }),
    ],
    edges: [edge('1', 's', 'ep'), edge('2', 'ep', 'e')],
  };
}

async function openDialog(page, id) {
  await page.dblclick(`#canvas .node[data-id="${id}"] .node-header`);
  await page.waitForSelector('#node-modal-backdrop.open');
}

async function saveDialog(page) {
  await page.click('#node-modal-save');
  await page.waitForSelector('#node-modal-backdrop:not(.open)', { state: 'attached' });
}

async function openApiView(page) {
  await page.click('.app-main-tab[data-view="api"]');
  await page.waitForSelector('#api-tabs .api-tab.active');
}

async function send(page) {
  await page.click('#api-send');
  await page.waitForFunction(() => {
    const status = document.querySelector('#api-response-status').textContent;
    return status !== 'Enviando...' && status !== '—';
  });
}

const outcomesShown = (page, scope) => page.$$eval(`${scope} .check-outcome`, (items) => items.map((li) => ({
  state: li.classList.contains('failed') ? 'failed' : 'passed',
  name: li.querySelector('.check-outcome-name').textContent,
  counts: li.querySelector('.check-counts')?.textContent ?? null,
  actual: li.querySelector('.check-actual')?.textContent ?? null,
  message: li.querySelector('.check-outcome-message')?.textContent ?? null,
})));

// ---- the rows ---------------------------------------------------------------------------------

describe('checks edited in the EndPoint dialog', TIMEOUT, () => {
  let session;
  let scratch;
  before(async () => {
    scratch = await scratchFolder();
    session = await openSession({ language: 'es' });
  });
  after(async () => {
    if (session) await session.close();
    if (scratch) await scratch.cleanup();
  });

  test('rows are added, edited, switched off, reordered and removed, and survive save, reopen, export and the workspace', async () => {
    const { page } = session;
    // Written by hand: a row without "enabled" is on, an operator its target does not offer is kept.
    await loadFlow(session, scratch.dir, checksFlow('http://127.0.0.1:9/x', [
      { target: 'status', op: 'eq', value: '200' },
      { enabled: true, target: 'status', name: '', op: 'contains', value: '20' },
    ]));
    const scope = '#ep-checks-panel';
    await openDialog(page, 'ep');
    assert.equal(await page.isHidden(scope), true, 'the checks are a tab of their own');
    await page.click('.ep-tab-btn[data-tab="ep-checks-panel"]');
    assert.deepEqual(await rowsOf(page, scope), [
      { enabled: true, target: 'status', name: null, op: 'eq', value: '200' },
      { enabled: true, target: 'status', name: null, op: 'contains', value: '20' },
    ]);
    assert.deepEqual(await operatorsOf(page, scope, 0), ['eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'in']);
    assert.deepEqual(await operatorsOf(page, scope, 1), ['eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'in', 'contains']);
    assert.equal(await page.isChecked('#ep-stop-on-check-failure'), false);

    await page.click('#ep-checks-add');
    await page.click('#ep-checks-add');
    assert.deepEqual((await rowsOf(page, scope)).slice(2), [
      { enabled: true, target: 'status', name: null, op: 'eq', value: '200' },
      { enabled: true, target: 'status', name: null, op: 'eq', value: '200' },
    ]);
    // A header row names its header; a JSON row its path; "exists" has no expected value.
    await editRow(page, scope, 2, { target: 'header', name: ' Content-Type ', op: 'contains', value: 'json' });
    assert.equal(await row(page, scope, 2).locator('.check-name').getAttribute('placeholder'), 'Content-Type');
    await editRow(page, scope, 3, { target: 'json', name: '$.order.id', op: 'exists', enabled: false });
    assert.equal(await row(page, scope, 3).locator('.check-name').getAttribute('placeholder'), '$.order.id');
    // A body row offers isJson, a time row neither contains nor isJson.
    await editRow(page, scope, 1, { target: 'body' });
    assert.equal((await operatorsOf(page, scope, 1)).includes('isJson'), true);
    assert.equal((await rowsOf(page, scope))[1].op, 'contains', 'an operator the new target offers stays');
    await editRow(page, scope, 1, { target: 'time', op: 'lt', value: '300' });
    assert.deepEqual(await operatorsOf(page, scope, 1), ['lt', 'lte', 'gt', 'gte', 'eq', 'neq']);

    // Keyboard: the handle of the JSON row moves it up one place, and keeps the focus.
    await row(page, scope, 3).locator('.row-move').focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('row-move')), true);
    assert.match(await page.textContent(`${scope} [role=status]`), /posición 3 de 4/);
    // Pointer: the first row is dragged below the last one.
    await dragRow(page, scope, 0, 3);
    // A row added and removed leaves nothing behind.
    await page.click('#ep-checks-add');
    await row(page, scope, 4).locator('.row-remove').click();
    await page.check('#ep-stop-on-check-failure');
    const expected = [
      { enabled: true, target: 'time', name: '', op: 'lt', value: '300' },
      { enabled: false, target: 'json', name: '$.order.id', op: 'exists', value: '' },
      { enabled: true, target: 'header', name: 'Content-Type', op: 'contains', value: 'json' },
      { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
    ];
    await saveDialog(page);

    await openDialog(page, 'ep');
    await page.click('.ep-tab-btn[data-tab="ep-checks-panel"]');
    assert.deepEqual(await rowsOf(page, scope), expected.map((r) => ({
      ...r, name: ['header', 'json'].includes(r.target) ? r.name : null, value: r.op === 'exists' ? null : r.value,
    })));
    assert.equal(await page.isChecked('#ep-stop-on-check-failure'), true);
    await page.click('#node-modal-cancel');

    const exported = (await exportCurrentTab(session)).doc.nodes.find((n) => n.id === 'ep').config;
    assert.deepEqual(exported.checks, expected);
    assert.equal(exported.stopOnCheckFailure, true);

    // The workspace keeps them: a new start shows the same node.
    await session.reload({ keepWorkspace: true });
    const restored = (await exportCurrentTab(session)).doc.nodes.find((n) => n.id === 'ep').config;
    assert.deepEqual(restored.checks, expected);
    assert.equal(restored.stopOnCheckFailure, true);

    // All rows removed and the option unticked: the node carries neither key again.
    await openDialog(page, 'ep');
    await page.click('.ep-tab-btn[data-tab="ep-checks-panel"]');
    for (let i = 0; i < expected.length; i++) await row(page, scope, 0).locator('.row-remove').click();
    assert.equal(await page.textContent(`${scope} .row-table-empty`), 'Sin checks: agrega uno para comprobar la respuesta.');
    await page.uncheck('#ep-stop-on-check-failure');
    await saveDialog(page);
    const cleared = (await exportCurrentTab(session)).doc.nodes.find((n) => n.id === 'ep').config;
    assert.equal('checks' in cleared, false);
    assert.equal('stopOnCheckFailure' in cleared, false);
  });
});

describe('checks edited in the API client', TIMEOUT, () => {
  let session;
  before(async () => { session = await openSession({ language: 'es' }); });
  after(async () => { if (session) await session.close(); });

  test('rows are kept in the request, in local storage and through a reload', async () => {
    const { page } = session;
    await openApiView(page);
    const scope = '#api-ep-checks';
    await page.click('.ep-tab-btn[data-tab="api-ep-checks"]');
    assert.equal(await page.textContent(`${scope} .row-table-empty`), 'Sin checks: agrega uno para comprobar la respuesta.');
    await page.click('#api-checks-add');
    await page.click('#api-checks-add');
    await page.click('#api-checks-add');
    await editRow(page, scope, 1, { target: 'json', name: '$.id', op: 'eq', value: '1' });
    await editRow(page, scope, 2, { target: 'body', op: 'isJson', enabled: false });
    await row(page, scope, 2).locator('.row-move').focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    const expected = [
      { enabled: false, target: 'body', name: '', op: 'isJson', value: '' },
      { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
      { enabled: true, target: 'json', name: '$.id', op: 'eq', value: '1' },
    ];
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('tulvar_api_client_collections_v2'))[0].items[0].checks);
    assert.deepEqual(await stored(), expected);

    await session.reload();
    await openApiView(page);
    await page.click('.ep-tab-btn[data-tab="api-ep-checks"]');
    assert.deepEqual(await rowsOf(page, scope), [
      { enabled: false, target: 'body', name: null, op: 'isJson', value: null },
      { enabled: true, target: 'status', name: null, op: 'eq', value: '200' },
      { enabled: true, target: 'json', name: '$.id', op: 'eq', value: '1' },
    ]);
  });
});

// ---- with the page's answers ------------------------------------------------------------------

describe('checks results drawn from the contract\'s answers', TIMEOUT, () => {
  let session;
  let scratch;
  let target;
  const answers = { outcomes: SAMPLE_OUTCOMES };

  before(async () => {
    // /slow answers after a while, so that the progress line can be seen during a run.
    target = await startTargetServer((req, res) => {
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"ok":true,"id":1}');
      }, req.url.startsWith('/slow') ? 400 : 0);
    });
    scratch = await scratchFolder();
    session = await openSession({ language: 'es', prepare: (page) => answerChecks(page, answers) });
  });
  after(async () => {
    if (session) await session.close();
    if (scratch) await scratch.cleanup();
    if (target) await target.close();
  });

  test('a send lists each outcome in a checks tab counted in its label; a request without checks shows the answer alone', async () => {
    const { page } = session;
    await openApiView(page);
    await page.fill('#api-ep-url', `${target.url}/call`);
    await send(page);
    assert.equal(await page.isHidden('.api-response-tabs'), true, 'no checks, no tabs');

    await page.click('.ep-tab-btn[data-tab="api-ep-checks"]');
    await page.click('#api-checks-add');
    await page.click('#api-checks-add');
    await editRow(page, '#api-ep-checks', 1, { target: 'json', name: '$.id', value: '2' });
    await page.click('#api-checks-add');
    await editRow(page, '#api-ep-checks', 2, { enabled: false });
    await send(page);
    // Every row goes to the backend, the switched-off one too (it evaluates only those on).
    assert.deepEqual(answers.calls.RunEndpoint.at(-1)[0].config.checks, [
      { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
      { enabled: true, target: 'json', name: '$.id', op: 'eq', value: '2' },
      { enabled: false, target: 'status', name: '', op: 'eq', value: '200' },
    ]);
    assert.equal(await page.isVisible('.api-response-tabs'), true);
    const checksTab = page.locator('.api-response-tab[data-panel="api-response-checks"]');
    assert.equal((await checksTab.textContent()).trim(), 'Checks 1/2');
    assert.equal(await page.isVisible('#api-response-body'), true, 'the answer stays in front');
    await checksTab.click();
    assert.equal(await checksTab.getAttribute('aria-selected'), 'true');
    assert.equal(await page.isHidden('#api-response-body'), true);
    assert.deepEqual(await outcomesShown(page, '#api-response-checks'), [
      { state: 'passed', name: 'status == 200', counts: null, actual: null, message: null },
      { state: 'failed', name: '$.id == 2', counts: null, actual: 'Valor real: 1', message: 'expected 2, got 1' },
    ]);
    await saveArtifact(page, 'checks-api-response.png');

    // Another request's tab shows its own (none); coming back shows these again.
    await page.click('#api-add-collection');
    await page.fill('#api-collection-name', 'Otra');
    await page.locator('#api-collection-modal-backdrop .btn-primary').click();
    await page.click('.api-collection-header >> nth=1', { button: 'right' });
    await page.click('#api-collection-context-menu .api-menu-item >> nth=0');
    await page.waitForFunction(() => document.querySelectorAll('.api-tab').length === 2);
    assert.equal(await page.isHidden('.api-response-tabs'), true);
    assert.equal(await page.isVisible('#api-response-body'), true);
    await page.click('.api-tab >> nth=0');
    assert.equal((await checksTab.textContent()).trim(), 'Checks 1/2');
    assert.equal(await page.$$eval('#api-response-checks .check-outcome', (items) => items.length), 2);
  });

  test('a run shows its checks failures first, the progress line counts failed checks, the timing panel counts per loop', async () => {
    const { page } = session;
    await page.click('.app-main-tab[data-view="builder"]');
    const flow = loopFlow('Carga comprobada', { count: 3, url: `${target.url}/slow`, measureTimes: true });
    flow.nodes.find((n) => n.id === 'call').config.checks = [
      { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
      { enabled: true, target: 'json', name: '$.ok', op: 'eq', value: 'false' },
    ];
    await loadFlow(session, scratch.dir, flow);
    answers.tallies = SAMPLE_TALLIES;
    answers.progress = { checksPassed: 1, checksFailed: 1 };
    const { calls } = answers;
    const asked = calls.RunChecks.length;
    await page.click('#btn-run');
    await page.click('#btn-terminal');
    await page.waitForSelector('.terminal-progress-checks:not([hidden]) .terminal-progress-value');
    assert.equal(await page.textContent('.terminal-progress-checks .terminal-progress-label'), 'Checks fallidos');
    assert.equal(await page.textContent('.terminal-progress-checks .terminal-progress-value'), '1');
    assert.equal(await page.$eval('.terminal-progress-checks', (el) => el.classList.contains('has-failures')), true);
    await page.waitForSelector('#terminal-status.success');

    // Asked once the run had ended, under the run's own key.
    assert.equal(calls.RunChecks.length, asked + 1);
    assert.deepEqual(calls.RunChecks.at(-1), [calls.RunFlowKeyed.at(-1)[0]]);
    await page.waitForSelector('#terminal-checks:not([hidden])');
    assert.equal(await page.textContent('.terminal-checks-summary'), 'Checks: 1 de 2 con fallos');
    assert.deepEqual(await outcomesShown(page, '#terminal-checks'), [
      { state: 'failed', name: '$.ok == false', counts: '0 pasaron · 3 fallaron', actual: 'Primer fallo, valor real: true', message: 'expected false, got true' },
      { state: 'passed', name: 'status == 200', counts: '3 pasaron · 0 fallaron', actual: null, message: null },
    ]);
    assert.deepEqual(await page.$$eval('#terminal-checks .check-node', (els) => els.map((e) => e.textContent)), ['Consulta', 'Consulta']);
    // The loop's measured EndPoint lists its checks beside its times.
    assert.deepEqual(
      (await outcomesShown(page, '.timing-entry[data-endpoint-id="call"] .timing-checks')).map((o) => [o.name, o.counts]),
      [['$.ok == false', '0 pasaron · 3 fallaron'], ['status == 200', '3 pasaron · 0 fallaron']],
    );
    await saveArtifact(page, 'checks-terminal.png');
    await page.click('#terminal-modal-close');

    // A flow without checks asks nothing and shows no panel; nor does the progress line count them.
    answers.progress = null;
    const plain = loopFlow('Sin checks', { count: 1, url: `${target.url}/call` });
    await loadFlow(session, scratch.dir, plain);
    const before = calls.RunChecks.length;
    await page.click('#btn-run');
    await page.waitForSelector('#terminal-modal-backdrop.open #terminal-status.success');
    assert.equal(await page.isHidden('#terminal-checks'), true);
    assert.equal(calls.RunChecks.length, before);
    await page.click('#terminal-modal-close');
  });
});

// ---- with the backend -------------------------------------------------------------------------

describe('checks evaluated by the backend', TIMEOUT, () => {
  let session;
  let scratch;
  let target;
  let served = 0;
  before(async () => {
    // Every third call fails with 500; the others answer {"id": 1}.
    target = await startTargetServer((req, res) => {
      served += 1;
      const failing = req.url.startsWith('/every-third') && served % 3 === 0;
      res.writeHead(failing ? 500 : 200, { 'Content-Type': 'application/json' });
      res.end('{"id":1}');
    });
    scratch = await scratchFolder();
    session = await openSession({ language: 'es' });
  });
  after(async () => {
    if (session) await session.close();
    if (scratch) await scratch.cleanup();
    if (target) await target.close();
  });

  test('a send shows the backend\'s outcomes in the checks tab', async (t) => {
    if (!(await backendHasChecks(session))) { t.skip(NO_BACKEND); return; }
    const { page } = session;
    await openApiView(page);
    await page.fill('#api-ep-url', `${target.url}/one`);
    await page.click('.ep-tab-btn[data-tab="api-ep-checks"]');
    await page.click('#api-checks-add');
    await page.click('#api-checks-add');
    await editRow(page, '#api-ep-checks', 1, { target: 'json', name: '$.id', value: '2' });
    await send(page);
    const checksTab = page.locator('.api-response-tab[data-panel="api-response-checks"]');
    assert.equal((await checksTab.textContent()).trim(), 'Checks 1/2');
    await checksTab.click();
    const shown = await outcomesShown(page, '#api-response-checks');
    assert.deepEqual(shown.map((o) => [o.state, o.name]), [['passed', 'status == 200'], ['failed', '$.id == 2']]);
    assert.equal(shown[1].actual, 'Valor real: 1');

    // Saved into the backend's collections file and read back with its checks.
    await page.keyboard.press('Control+s');
    await page.waitForSelector('.api-toast');
    const tab = await page.evaluate(() => JSON.parse(localStorage.getItem('tulvar_api_client_collections_v2'))[0]);
    const stored = await callServe(session.url, 'LoadEndpointApiClient', tab.id, tab.items[0].id);
    assert.deepEqual(stored.checks, [
      { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
      { enabled: true, target: 'json', name: '$.id', op: 'eq', value: '2' },
    ]);
  });

  test('a run shows the checks panel with the loop\'s counts and the first failure\'s actual value', async (t) => {
    if (!(await backendHasChecks(session))) { t.skip(NO_BACKEND); return; }
    const { page } = session;
    await page.click('.app-main-tab[data-view="builder"]');
    served = 0;
    const flow = loopFlow('Cada tercera falla', { count: 6, url: `${target.url}/every-third`, measureTimes: true });
    flow.nodes.find((n) => n.id === 'call').config.checks = [
      { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
      { enabled: true, target: 'json', name: '$.id', op: 'eq', value: '1' },
    ];
    await loadFlow(session, scratch.dir, flow);
    await page.click('#btn-run');
    await page.waitForSelector('#terminal-modal-backdrop.open #terminal-status.success');
    await until('the checks panel', () => page.isVisible('#terminal-checks'));
    const shown = await outcomesShown(page, '#terminal-checks');
    assert.deepEqual(shown.map((o) => [o.state, o.name, o.counts]), [
      ['failed', 'status == 200', '4 pasaron · 2 fallaron'],
      ['passed', '$.id == 1', '6 pasaron · 0 fallaron'],
    ]);
    assert.equal(shown[0].actual, 'Primer fallo, valor real: 500');
    assert.equal(await page.$$eval('.timing-entry[data-endpoint-id="call"] .timing-checks .check-outcome', (items) => items.length), 2);
    await page.click('#terminal-modal-close');
  });
});
