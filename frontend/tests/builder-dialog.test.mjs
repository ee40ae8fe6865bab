// The node dialog in Chromium against serve mode: a round trip for every kind, the payload and
// body checks, the EndPoint's tabs and body modes, the ForNode lists that change the model at
// once, WritePython's exposed variables and wide layout, Calc Python's folder keys from the
// configuration, and screenshots of the canvas and of each dialog in both themes.

import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, saveArtifact } from './harness.mjs';
import { dropKind, node, openDialog } from './canvas-helpers.mjs';
import { exportCurrentTab } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 900_000 };

// Replaces an editor's whole text as a paste would (no auto-closed brackets).
async function setEditor(page, section, text) {
  await page.click(`#${section} .CodeMirror-scroll`);
  await page.keyboard.press('Control+A');
  if (text === '') await page.keyboard.press('Delete');
  else await page.keyboard.insertText(text);
}

function editorText(page, section) {
  return page.$eval(`#${section} .CodeMirror`, (el) => el.CodeMirror.getValue());
}

async function save(page) {
  await page.click('#node-modal-save');
  await page.waitForSelector('#node-modal-backdrop:not(.open)', { state: 'attached' });
}

async function cancel(page) {
  await page.click('#node-modal-cancel');
  await page.waitForSelector('#node-modal-backdrop:not(.open)', { state: 'attached' });
}

const status = (page, id) => page.$eval(`#${id}`, (el) => [el.textContent, el.className.replace('status-line', '').trim()]);
const visibleSections = (page) => page.$$eval('#node-modal .node-section', (list) => list.filter((s) => !s.hidden).map((s) => s.id));
const startId = (page) => page.$eval('#canvas .node.start', (n) => n.dataset.id);

describe('node dialog', TIMEOUT, () => {
  let session;
  let page;
  before(async () => {
    // Checking a malformed XML payload makes Chromium build its own parser-error document, whose
    // inline style the page's content policy refuses and reports on the console; nothing of it
    // reaches the page.
    session = await openSession({ language: 'es', allowErrors: [/^Applying inline style violates the following Content Security Policy directive 'style-src 'self''/] });
    page = session.page;
  });
  after(async () => { if (session) await session.close(); });
  beforeEach(async () => { await session.reload(); });

  test('every kind: open, edit, save, reopen shows the same', async () => {
    const start = await startId(page);
    const kinds = [
      {
        kind: 'Start',
        id: start,
        section: ['payload-section'],
        async edit() { await setEditor(page, 'payload-section', '{"a": [1, 2]}'); },
        async read() { return editorText(page, 'payload-section'); },
        stored: '{"a": [1, 2]}',
      },
      {
        kind: 'Transform',
        section: ['transform-section'],
        async edit() {
          await page.click('#transform-add');
          await page.click('#transform-add');
          const rows = page.locator('#transform-section tbody tr');
          await rows.nth(0).locator('select').selectOption(start);
          await rows.nth(0).locator('.transform-input').fill(' Start.response.id ');
          await rows.nth(0).locator('.transform-output').fill('target.id');
          // No source chosen: dropped on save.
          await rows.nth(1).locator('.transform-input').fill('x');
          await rows.nth(1).locator('.transform-output').fill('y');
          assert.deepEqual(await rows.nth(1).locator('input').evaluateAll((list) => list.map((i) => i.placeholder)), ['Start.response.foo', 'target.foo']);
        },
        read() {
          return page.locator('#transform-section tbody tr').evaluateAll((rows) => rows.map((r) => [r.querySelector('select').value, r.querySelector('.transform-input').value, r.querySelector('.transform-output').value]));
        },
        stored: [[start, 'Start.response.id', 'target.id']],
      },
      {
        kind: 'Calc Python',
        section: ['calcpy-section'],
        async edit() { await page.fill('#calcpy-file', '  scripts/suma.py '); },
        async read() { return [await page.inputValue('#calcpy-file'), await page.$eval('#calcpy-target', (s) => [...s.options].map((o) => o.textContent))]; },
        stored: ['scripts/suma.py', ['(Indefinido / ruta directa)']],
      },
      {
        kind: 'EndPoint',
        section: ['endpoint-section'],
        async edit() {
          await page.selectOption('#ep-method', 'POST');
          await page.fill('#ep-url', ' http://127.0.0.1:9/items ');
          await page.click('.ep-tab-btn[data-tab="ep-params-panel"]');
          for (let i = 0; i < 3; i += 1) await page.click('#ep-params-add');
          const params = page.locator('#ep-params-panel tbody tr');
          await params.nth(0).locator('.kv-key').fill(' page ');
          await params.nth(0).locator('.kv-value').fill('  2');
          await params.nth(1).locator('.kv-key').fill('   ');
          await params.nth(1).locator('.kv-value').fill('dropped');
          await params.nth(2).locator('.kv-value').fill('dropped too');
          await page.click('.ep-tab-btn[data-tab="ep-headers-panel"]');
          await page.click('#ep-headers-add');
          await page.locator('#ep-headers-panel .kv-key').fill('X-Trace');
          await page.locator('#ep-headers-panel .kv-value').fill('abc');
          await page.click('.ep-tab-btn[data-tab="ep-auth-panel"]');
          await page.selectOption('#ep-auth-type', 'apikey');
          await page.fill('#ep-auth-apikey-key', 'X-Key');
          await page.fill('#ep-auth-apikey-value', 's3cret');
          await page.selectOption('#ep-auth-apikey-in', 'query');
          await page.click('.ep-tab-btn[data-tab="ep-body-panel"]');
          await page.selectOption('#ep-body-mode', 'formdata');
          await page.click('#ep-formdata-add');
          await page.locator('#ep-formdata-wrapper .kv-key').fill('file');
          await page.locator('#ep-formdata-wrapper .kv-value').fill('@doc');
          await page.locator('#ep-formdata-wrapper .kv-kind').selectOption('file');
        },
        async read() {
          const rows = (panel) => page.locator(`${panel} tbody tr:not(.row-table-empty)`).evaluateAll((list) => list.map((r) => [...r.querySelectorAll('input, select')].map((i) => i.value)));
          return {
            method: await page.inputValue('#ep-method'),
            url: await page.inputValue('#ep-url'),
            params: await rows('#ep-params-panel'),
            headers: await rows('#ep-headers-panel'),
            auth: [await page.inputValue('#ep-auth-type'), await page.inputValue('#ep-auth-apikey-key'), await page.inputValue('#ep-auth-apikey-value'), await page.inputValue('#ep-auth-apikey-in')],
            mode: await page.inputValue('#ep-body-mode'),
            formData: await rows('#ep-formdata-wrapper'),
            activeTab: await page.$eval('#node-modal .ep-tab-btn.active', (b) => b.dataset.tab),
          };
        },
        stored: {
          method: 'POST',
          url: 'http://127.0.0.1:9/items',
          params: [['page', '  2']],
          headers: [['X-Trace', 'abc']],
          auth: ['apikey', 'X-Key', 's3cret', 'query'],
          mode: 'formdata',
          formData: [['file', '@doc', 'file']],
          activeTab: 'ep-body-panel',
        },
      },
      {
        kind: 'ForNode',
        section: ['for-section'],
        async edit() {
          await page.click('#for-enabled');
          await page.click('#for-measure-times');
          await page.click('#for-simulation-enabled');
          await page.fill('#for-simulation-min', '15');
          await page.fill('#for-simulation-max', '');
          await page.click('#for-add-list');
          await page.locator('.for-list-values').fill('a\n  b \n\n c');
          await page.fill('#for-default-values', ' x \n\ny');
          await page.click('#for-range-enabled');
          await page.fill('#for-range-start', '3');
          await page.fill('#for-range-count', '7');
          await page.locator('.for-list-row input[type=radio]').check();
        },
        async read() {
          return page.evaluate(() => {
            const v = (id) => document.getElementById(id);
            return {
              checks: ['for-enabled', 'for-measure-times', 'for-simulation-enabled', 'for-range-enabled'].map((id) => v(id).checked),
              numbers: ['for-simulation-min', 'for-simulation-max', 'for-range-start', 'for-range-count'].map((id) => v(id).value),
              lists: [...document.querySelectorAll('.for-list-row')].map((r) => [r.querySelector('.for-list-key').value, r.querySelector('.for-list-values').value, r.querySelector('input[type=radio]').checked]),
              defaults: v('for-default-values').value,
              main: v('for-main-list').value,
            };
          });
        },
        stored: {
          checks: [false, true, true, true],
          numbers: ['15', '0', '3', '7'],
          lists: [['config.LISTA_1', 'a\nb\nc', true]],
          defaults: 'x\ny',
          main: 'config.LISTA_1',
        },
      },
      {
        kind: 'WritePython',
        section: ['writepy-section'],
        async edit() {
          await setEditor(page, 'writepy-section', 'def main(payload):\n    return @expose.limit and @expose.limit, @expose.mode\n');
          await page.locator('.expose-row').nth(0).locator('select').selectOption('int');
          await page.locator('.expose-row').nth(0).locator('input').fill('10');
        },
        async read() {
          return [await editorText(page, 'writepy-section'), await page.locator('.expose-row').evaluateAll((rows) => rows.map((r) => [r.querySelector('code').textContent, r.querySelector('select').value, r.querySelector('input').value]))];
        },
        stored: ['def main(payload):\n    return @expose.limit and @expose.limit, @expose.mode\n', [['@expose.limit', 'int', '10'], ['@expose.mode', 'string', '']]],
      },
      ...['End', 'Parallel', 'EndParallel', 'EndForNode'].map((kind) => ({
        kind,
        id: kind === 'End' ? page.$eval('#canvas .node.end', (n) => n.dataset.id) : null,
        section: [],
        async edit() {},
        async read() { return null; },
        stored: null,
      })),
    ];
    let y = 250;
    for (const entry of kinds) {
      const id = (await entry.id) || await dropKind(page, entry.kind, 620, y);
      y += 25;
      await openDialog(page, id);
      assert.deepEqual(await visibleSections(page), entry.section, entry.kind);
      assert.deepEqual([await page.textContent('#node-modal-id'), await page.inputValue('#node-modal-type')], [id, entry.kind]);
      await page.fill('#node-modal-name', `  ${entry.kind} renamed `);
      await page.fill('#node-modal-description', ` about ${entry.kind} `);
      await entry.edit();
      await save(page);
      assert.equal(await node(page, id).locator('.node-title').textContent(), `${entry.kind} renamed`);
      await openDialog(page, id);
      assert.deepEqual([await page.inputValue('#node-modal-name'), await page.inputValue('#node-modal-description')], [`${entry.kind} renamed`, `about ${entry.kind}`]);
      assert.deepEqual(await entry.read(), entry.stored, entry.kind);
      // An empty name falls back to the kind.
      await page.fill('#node-modal-name', '   ');
      await save(page);
      assert.equal(await node(page, id).locator('.node-title').textContent(), entry.kind);
    }
  });

  test('payload checks by shape, and a one-line XML document formatted into three lines', async () => {
    await openDialog(page, await startId(page));
    assert.deepEqual(await status(page, 'payload-status'), ['Solo se formatea JSON/XML', '']);
    const cases = [
      ['[1,2,]', '#payload-validate', /^JSON inválido: .+/, 'err'],
      ['hello', '#payload-validate', /^Solo se valida JSON\/XML$/, 'err'],
      ['[1,2', '#payload-validate', /^Solo se valida JSON\/XML$/, 'err'],
      [' {"a":1} ', '#payload-validate', /^JSON válido$/, 'ok'],
      ['<a><b>1</b></a>', '#payload-validate', /^XML válido$/, 'ok'],
      ['<a><b>1</a>', '#payload-validate', /^XML inválido: .{1,120}$/s, 'err'],
      ['hello', '#payload-format', /^Solo se formatea JSON\/XML$/, 'err'],
      ['{"a":[1,}', '#payload-format', /^Error al formatear: .+/, 'err'],
      ['<a><b>1</a>', '#payload-format', /^Error al formatear: XML inválido$/, 'err'],
    ];
    for (const [text, buttonId, message, style] of cases) {
      await setEditor(page, 'payload-section', text);
      await page.click(buttonId);
      const [shown, shownStyle] = await status(page, 'payload-status');
      assert.match(shown, message, `${buttonId} on ${text}`);
      assert.equal(shownStyle, style, `${buttonId} on ${text}`);
    }
    await setEditor(page, 'payload-section', '<a><b>1</b></a>');
    await page.click('#payload-format');
    assert.equal(await editorText(page, 'payload-section'), '<a>\n<b>1</b>\n</a>');
    assert.deepEqual(await status(page, 'payload-status'), ['XML formateado', 'ok']);
    await setEditor(page, 'payload-section', '{"a":[1,2]}');
    await page.click('#payload-format');
    assert.equal(await editorText(page, 'payload-section'), '{\n  "a": [\n    1,\n    2\n  ]\n}');
    // An invalid payload is still stored as typed.
    await setEditor(page, 'payload-section', '[1,2,]');
    await save(page);
    await openDialog(page, await startId(page));
    assert.equal(await editorText(page, 'payload-section'), '[1,2,]');
    assert.deepEqual(await status(page, 'payload-status'), ['Solo se formatea JSON/XML', '']);
    await cancel(page);
  });

  test('EndPoint body: modes, JSON extras on and off, read-only, checks, and stored texts side by side', async () => {
    const id = await dropKind(page, 'EndPoint', 620, 300);
    await openDialog(page, id);
    assert.deepEqual(await page.$$eval('#ep-body-mode option', (list) => list.map((o) => [o.value, o.textContent])), [
      ['none', 'No Body'], ['json', 'JSON'], ['xml', 'XML'], ['text', 'Texto'], ['sparql', 'SPARQL'],
      ['urlencoded', 'Form URL Encoded'], ['formdata', 'Multipart Form'], ['binary', 'File / Binary Ref'],
    ]);
    const editorState = () => page.$eval('#ep-body-text-wrapper .CodeMirror', (el) => ({
      mode: el.CodeMirror.getOption('mode'),
      readOnly: el.CodeMirror.getOption('readOnly'),
      gutters: el.CodeMirror.getOption('gutters'),
      search: Boolean((el.CodeMirror.getOption('extraKeys') || {})['Ctrl-F']),
      shown: !document.getElementById('ep-body-text-wrapper').hidden,
    }));
    const blocks = () => page.$$eval('#ep-body-panel .body-block', (list) => list.filter((b) => !b.hidden).map((b) => b.id));
    assert.deepEqual(await blocks(), []);
    const modes = [
      ['json', 'application/json', false, true, ['ep-body-text-wrapper']],
      ['xml', 'application/xml', false, false, ['ep-body-text-wrapper']],
      ['sparql', 'text/x-sparql', false, false, ['ep-body-text-wrapper']],
      ['text', 'text/plain', false, false, ['ep-body-text-wrapper']],
      ['urlencoded', 'text/plain', true, false, ['ep-urlencoded-wrapper']],
      ['binary', 'text/plain', true, false, ['ep-binary-wrapper']],
      ['json', 'application/json', false, true, ['ep-body-text-wrapper']],
    ];
    let plainGutters = null;
    for (const [mode, editorMode, readOnly, extras, shown] of modes) {
      await page.selectOption('#ep-body-mode', mode);
      const state = await editorState();
      assert.equal(state.mode, editorMode, mode);
      assert.equal(state.readOnly, readOnly, mode);
      assert.equal(state.search, extras, mode);
      assert.equal(state.gutters.includes('CodeMirror-lint-markers'), extras, mode);
      if (!extras) plainGutters ??= state.gutters;
      if (!extras) assert.deepEqual(state.gutters, plainGutters, `${mode}: gutters restored`);
      assert.deepEqual(await blocks(), shown, mode);
    }

    await setEditor(page, 'ep-body-text-wrapper', '{"n":1}');
    await page.click('#ep-body-validate');
    assert.deepEqual(await status(page, 'ep-body-status'), ['JSON válido', 'ok']);
    await save(page);

    await openDialog(page, id);
    await page.selectOption('#ep-body-mode', 'xml');
    assert.equal(await editorText(page, 'ep-body-text-wrapper'), '', 'the stored XML text, empty');
    await setEditor(page, 'ep-body-text-wrapper', '<r><v>1</v></r>');
    await page.click('#ep-body-format');
    assert.equal(await editorText(page, 'ep-body-text-wrapper'), '<r>\n<v>1</v>\n</r>');
    assert.deepEqual(await status(page, 'ep-body-status'), ['XML formateado', 'ok']);
    await page.selectOption('#ep-body-mode', 'text');
    await page.click('#ep-body-validate');
    assert.deepEqual(await status(page, 'ep-body-status'), ['Solo valida JSON/XML.', '']);
    await page.click('#ep-body-format');
    assert.deepEqual(await status(page, 'ep-body-status'), ['Solo se formatea JSON/XML.', '']);
    await page.selectOption('#ep-body-mode', 'xml');
    await save(page);

    // Switched from json to xml and saved: both texts are kept.
    await openDialog(page, id);
    assert.equal(await page.inputValue('#ep-body-mode'), 'xml');
    assert.equal(await editorText(page, 'ep-body-text-wrapper'), '<r>\n<v>1</v>\n</r>');
    await page.selectOption('#ep-body-mode', 'json');
    assert.equal(await editorText(page, 'ep-body-text-wrapper'), '{"n":1}');
    await cancel(page);

    // Auth sub-blocks follow the type.
    await openDialog(page, id);
    await page.click('.ep-tab-btn[data-tab="ep-auth-panel"]');
    const authShown = () => page.$$eval('.auth-block', (list) => list.filter((b) => !b.hidden).map((b) => b.dataset.auth));
    assert.deepEqual(await authShown(), []);
    for (const type of ['basic', 'bearer', 'apikey']) {
      await page.selectOption('#ep-auth-type', type);
      assert.deepEqual(await authShown(), [type]);
    }
    assert.equal(await page.getAttribute('#ep-auth-basic-pass', 'type'), 'password');
    await cancel(page);
  });

  test('ForNode load: each mode shows its fields, survives save and export, and one at a time writes no load', async () => {
    const id = await dropKind(page, 'ForNode', 620, 300);
    const shownParts = () => page.$$eval('#for-load-block > div[class^="for-load-"]', (list) => list.filter((p) => !p.hidden).map((p) => p.className));
    const exported = async () => {
      const { doc } = await exportCurrentTab(session);
      return doc.nodes.find((n) => n.id === id).config;
    };
    const stageRows = () => page.locator('.for-stages-table tbody tr:not(.row-table-empty)').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('input')].map((i) => i.value)));

    await openDialog(page, id);
    assert.equal(await page.inputValue('#for-load-mode'), 'sequential');
    assert.deepEqual(await shownParts(), []);
    await save(page);
    const plainKeys = ['defaultValues', 'enabled', 'lists', 'mainList', 'measureTimes', 'range', 'simulation'];
    assert.deepEqual(Object.keys(await exported()).sort(), plainKeys);

    // Workers: a count below one is read as one worker, never as none.
    await openDialog(page, id);
    await page.selectOption('#for-load-mode', 'workers');
    assert.deepEqual(await shownParts(), ['for-load-workers-part', 'for-load-common-part']);
    await page.fill('#for-load-workers', '16');
    await page.fill('#for-load-max-duration', '30');
    await page.click('#for-load-keep-records');
    await save(page);
    await openDialog(page, id);
    assert.deepEqual([await page.inputValue('#for-load-mode'), await page.inputValue('#for-load-workers'), await page.inputValue('#for-load-max-duration'), await page.isChecked('#for-load-keep-records')],
      ['workers', '16', '30', false]);
    assert.deepEqual(await shownParts(), ['for-load-workers-part', 'for-load-common-part']);
    await cancel(page);
    assert.deepEqual((await exported()).load, { mode: 'workers', workers: 16, maxDurationSeconds: 30, keepRecords: false });

    // Rate with stages: rows added and one removed keep their order; the workers typed before stay
    // out of a rate load.
    await openDialog(page, id);
    await page.selectOption('#for-load-mode', 'rate');
    assert.deepEqual(await shownParts(), ['for-load-rate-part', 'for-load-common-part']);
    await page.fill('#for-load-rate', '20.5');
    await page.fill('#for-load-max-workers', '64');
    for (let i = 0; i < 3; i += 1) await page.click('#for-load-add-stage');
    const rows = page.locator('.for-stages-table tbody tr');
    await rows.nth(0).locator('.for-stage-duration').fill('10');
    await rows.nth(0).locator('.for-stage-rate').fill('50');
    await rows.nth(1).locator('.for-stage-duration').fill('99');
    await rows.nth(2).locator('.for-stage-duration').fill('5');
    await rows.nth(2).locator('.for-stage-rate').fill('0');
    await rows.nth(1).locator('.row-remove').click();
    await page.click('#for-load-keep-records');
    await save(page);
    await openDialog(page, id);
    assert.equal(await page.inputValue('#for-load-mode'), 'rate');
    assert.deepEqual(await stageRows(), [['10', '50'], ['5', '0']]);
    assert.equal(await page.inputValue('#for-load-max-workers'), '64');
    await cancel(page);
    assert.deepEqual((await exported()).load, {
      mode: 'rate', rate: 20.5, stages: [{ durationSeconds: 10, rate: 50 }, { durationSeconds: 5, rate: 0 }], maxWorkers: 64, maxDurationSeconds: 30, keepRecords: true,
    });

    // Back to one at a time: the load goes away entirely.
    await openDialog(page, id);
    await page.selectOption('#for-load-mode', 'sequential');
    assert.deepEqual(await shownParts(), []);
    await save(page);
    assert.deepEqual(Object.keys(await exported()).sort(), plainKeys);
  });

  test('ForNode lists change the model at once and survive "Cerrar"', async () => {
    const id = await dropKind(page, 'ForNode', 620, 300);
    await openDialog(page, id);
    await page.click('#for-add-list');
    await page.click('#for-add-list');
    const keys = () => page.locator('.for-list-key').evaluateAll((list) => list.map((i) => i.value));
    const mainChoices = () => page.$$eval('#for-main-list option', (list) => list.map((o) => o.textContent));
    assert.deepEqual(await keys(), ['config.LISTA_1', 'config.LISTA_2']);
    await page.locator('.for-list-row').nth(1).locator('input[type=radio]').check();
    assert.equal(await page.inputValue('#for-main-list'), 'config.LISTA_2');
    await cancel(page);

    await openDialog(page, id);
    assert.deepEqual(await keys(), ['config.LISTA_1', 'config.LISTA_2']);
    assert.equal(await page.inputValue('#for-main-list'), 'config.LISTA_2');
    // Typed keys are not stored until "Guardar": adding a list redraws the stored ones.
    await page.locator('.for-list-key').nth(0).fill('config.NUEVA');
    await page.click('#for-add-list');
    assert.deepEqual(await keys(), ['config.LISTA_1', 'config.LISTA_2', 'config.LISTA_3']);
    assert.deepEqual(await mainChoices(), ['(Seleccionar lista principal)', 'config.LISTA_1', 'config.LISTA_2', 'config.LISTA_3']);
    await page.locator('.for-list-row').nth(0).locator('button:has-text("Eliminar")').click();
    assert.deepEqual(await keys(), ['config.LISTA_2', 'config.LISTA_3']);
    // Renaming the main list's key and saving leaves the main list at the old key.
    await page.locator('.for-list-key').nth(0).fill('config.RENOMBRADA');
    await page.locator('.for-list-key').nth(1).fill('');
    await save(page);
    await openDialog(page, id);
    assert.deepEqual(await keys(), ['config.RENOMBRADA']);
    assert.equal(await page.inputValue('#for-main-list'), '');
    assert.deepEqual(await mainChoices(), ['(Seleccionar lista principal)', 'config.RENOMBRADA']);
    await page.selectOption('#for-main-list', 'config.RENOMBRADA');
    await cancel(page);
    await openDialog(page, id);
    assert.equal(await page.inputValue('#for-main-list'), 'config.RENOMBRADA', 'the main-list choice is kept at once');
    await cancel(page);
  });

  test('WritePython: exposed variables follow the code, wide layout, syntax check; others are narrow', async () => {
    const id = await dropKind(page, 'WritePython', 620, 300);
    await openDialog(page, id);
    assert.equal(await page.$eval('#node-modal', (b) => b.classList.contains('writepy-modal')), true);
    assert.equal(await editorText(page, 'writepy-section'), '#Write your Python\ndef main(payload):\n    return payload\n');
    assert.equal(await page.textContent('#writepy-exposes'), 'No se detectaron variables @expose.');
    const rows = () => page.locator('.expose-row').evaluateAll((list) => list.map((r) => [r.querySelector('strong').textContent, r.querySelector('select').value, r.querySelector('input').value]));
    await setEditor(page, 'writepy-section', 'x = @expose.limit\n');
    await page.locator('.expose-row input').fill('5');
    await page.keyboard.press('End');
    await page.click('#writepy-section .CodeMirror-scroll');
    await page.keyboard.press('Control+End');
    await page.keyboard.insertText('y = @expose.mode + @expose.limit\n');
    assert.deepEqual(await rows(), [['limit', 'string', '5'], ['mode', 'string', '']]);
    assert.deepEqual(await page.$$eval('.expose-row select option', (list) => list.slice(0, 5).map((o) => [o.value, o.textContent])),
      [['string', 'str'], ['int', 'int'], ['float', 'float'], ['bool', 'bool'], ['json', 'json']]);
    await page.click('#writepy-check');
    assert.deepEqual(await status(page, 'writepy-status'), ['Sintaxis básica OK (heurística).', 'ok']);
    // Tab inserts four spaces where nothing is selected.
    await page.click('#writepy-section .CodeMirror-scroll');
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Tab');
    assert.match(await editorText(page, 'writepy-section'), /\n {4}$/);
    const box = await page.locator('#node-modal').boundingBox();
    const viewport = page.viewportSize();
    assert.ok(Math.abs(box.width - viewport.width * 0.95) <= 2, `width ${box.width}`);
    assert.ok(Math.abs(box.height - viewport.height * 0.9) <= 2, `height ${box.height}`);
    await setEditor(page, 'writepy-section', '');
    await save(page);
    await openDialog(page, id);
    assert.equal(await editorText(page, 'writepy-section'), '#Write your Python\ndef main(payload):\n    return payload\n', 'empty code becomes the default');
    await cancel(page);
    await openDialog(page, await startId(page));
    assert.equal(await page.$eval('#node-modal', (b) => b.classList.contains('writepy-modal')), false);
    await cancel(page);
  });

  test('Calc Python offers the configured folder keys and keeps a stored key', async () => {
    await page.evaluate(async () => {
      const config = await window.tulvar.GetConfiguration();
      config.ConfigPython.PathDefaultFilePython = { base: '/srv/py', otra: '/opt/py' };
      await window.tulvar.SaveConfiguration(config);
    });
    const id = await dropKind(page, 'Calc Python', 620, 300);
    await openDialog(page, id);
    await page.waitForFunction(() => document.querySelectorAll('#calcpy-target option').length === 3);
    assert.deepEqual(await page.$$eval('#calcpy-target option', (list) => list.map((o) => [o.value, o.textContent])),
      [['', '(Indefinido / ruta directa)'], ['base', 'base'], ['otra', 'otra']]);
    await page.selectOption('#calcpy-target', 'otra');
    await save(page);
    await openDialog(page, id);
    await page.waitForFunction(() => document.querySelectorAll('#calcpy-target option').length === 3);
    assert.equal(await page.inputValue('#calcpy-target'), 'otra');
    await cancel(page);
  });

  test('a node deleted behind its dialog: "Guardar" does nothing, "Cerrar" still closes', async () => {
    const id = await dropKind(page, 'Transform', 620, 300);
    await openDialog(page, id);
    await page.fill('#node-modal-name', 'nuevo');
    // The focus leaves the fields; Delete then acts on the canvas behind the dialog.
    await page.click('#node-modal-title');
    await page.keyboard.press('Delete');
    assert.equal(await node(page, id).count(), 0);
    await page.click('#node-modal-save');
    assert.equal(await page.isVisible('#node-modal'), true);
    await cancel(page);
    assert.equal(await page.isVisible('#node-modal'), false);
  });

  test('screenshots: a canvas of every kind and the dialog of each kind, in both themes', async () => {
    const kinds = ['EndPoint', 'Parallel', 'EndParallel', 'Transform', 'Router', 'ForNode', 'EndForNode', 'WritePython', 'Calc Python'];
    const ids = {};
    const spots = [[330, 260], [620, 260], [330, 360], [620, 360], [330, 460], [620, 460], [80, 300], [80, 420], [80, 540]];
    for (const [i, kind] of kinds.entries()) ids[kind] = await dropKind(page, kind, ...spots[i]);
    ids.Start = await startId(page);
    for (const theme of ['dark', 'light']) {
      await page.evaluate((wanted) => {
        if (document.documentElement.dataset.theme !== wanted) document.getElementById('theme-toggle').click();
      }, theme);
      // Colours ease over a fifth of a second; the pictures are taken once they have settled.
      await page.waitForTimeout(400);
      await page.evaluate(() => { document.getElementById('canvas-container').scrollTop = 0; });
      await saveArtifact(page, `builder-canvas-${theme}.png`);
      for (const kind of ['Start', ...kinds]) {
        await openDialog(page, ids[kind]);
        await saveArtifact(page, `builder-dialog-${kind.replace(' ', '-').toLowerCase()}-${theme}.png`);
        await cancel(page);
      }
    }
  });
});
