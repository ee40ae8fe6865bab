// The configuration view in Chromium against serve mode: first load, folders, variables, time-outs,
// language, save and reset, failures, the time-out reaching a flow run, and the leave question.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { openSession, saveArtifact, startTargetServer } from './harness.mjs';

const TIMEOUT = { timeout: 180_000 };

function readSettings(session) {
  return readFile(join(session.home, '.config', 'MervaleTulvar', 'config.json'), 'utf8').then(JSON.parse);
}

async function openConfiguration(page) {
  await page.click('.app-main-tab[data-view="configuration"]');
  // The first load replaces the placeholder rows.
  await page.waitForSelector('#config-dirty-indicator');
}

const toast = (page) => page.evaluate(() => {
  const element = document.getElementById('config-toast');
  return element ? { text: element.textContent, kinds: [...element.classList].filter((c) => /^config-toast-(success|error|info)$/.test(c)) } : null;
});

// Clicks and waits for the toast that the click brings (a toast of an earlier action may still
// be showing the same text).
async function clickForToast(page, selector, text) {
  await page.evaluate(() => { window.__previousToast = document.getElementById('config-toast'); });
  await page.click(selector);
  await page.waitForFunction((expected) => {
    const element = document.getElementById('config-toast');
    return element && element !== window.__previousToast && element.textContent === expected;
  }, text);
  return toast(page);
}

const indicator = (page) => page.textContent('#config-dirty-indicator');

async function save(page) {
  await clickForToast(page, '#config-save-all', 'se ha guardado con exito');
  assert.match(await indicator(page), /^(No changes|Sin cambios)$/);
}

async function addFolder(page, name, path, { withEnter = false } = {}) {
  await page.fill('#config-python-path-key', name);
  await page.fill('#config-python-path-value', path);
  if (withEnter) await page.press('#config-python-path-value', 'Enter');
  else await page.click('#config-add-python-path');
}

async function addVariable(page, name, value) {
  await page.fill('#config-global-key', name);
  await page.fill('#config-global-value', value);
  await page.click('#config-add-global');
}

const folderRows = (page) => page.$$eval('#config-python-paths > li', (rows) => rows.map((row) => ({
  item: row.classList.contains('config-list-item'),
  key: row.querySelector('.config-list-key')?.textContent ?? null,
  path: row.querySelector('.config-list-main')?.textContent ?? null,
  sub: row.querySelector('.config-list-sub')?.textContent ?? null,
})));

const variableRows = (page) => page.$$eval('#config-global-table > tr', (rows) => rows.map((row) => (
  row.querySelector('.config-kv-key')
    ? {
      key: row.querySelector('.config-kv-key').textContent,
      value: row.querySelector('.config-kv-value-input').value,
      sensitive: row.querySelector('.config-kv-sensitive').checked,
      label: row.querySelector('.config-kv-sensitive-label').textContent,
    }
    : { empty: row.textContent, span: row.firstElementChild.colSpan })));

describe('configuration view', TIMEOUT, () => {
  let session;
  let page;
  let slowServer;
  before(async () => {
    // Answers after 2 s, for the time-out check.
    slowServer = await startTargetServer((req, res) => {
      const timer = setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"late":true}');
      }, 2000);
      res.on('close', () => clearTimeout(timer));
    });
    session = await openSession({ allowErrors: [/^Error guardando configuración:/, /^Error obteniendo configuración actual:/] });
    page = session.page;
    await openConfiguration(page);
  });
  after(async () => {
    try {
      if (session) await session.close();
    } finally {
      if (slowServer) await slowServer.close();
    }
  });

  test('first load: default settings shown, empty rows, and null folders saved as an empty object', async () => {
    const backend = await page.evaluate(() => window.tulvar.GetConfiguration());
    assert.equal(backend.ConfigPython.PathDefaultFilePython, null);
    assert.equal(backend.GlobalVar, null);

    assert.deepEqual(await folderRows(page), [{
      item: false, key: null, path: 'No folders configured',
      sub: 'Add a folder with KEY + PATH through the "+ Add" button.',
    }]);
    assert.deepEqual(await variableRows(page), [{ empty: 'No global variables defined.', span: 4 }]);
    const form = await page.evaluate(() => ({
      language: document.getElementById('config-language').value,
      interpreter: document.getElementById('config-python-interpreter').value,
      functionName: document.getElementById('config-python-function').value,
      type: document.getElementById('config-python-type').value,
      builder: document.getElementById('config-timeout-builder').value,
      api: document.getElementById('config-timeout-api-client').value,
      indicatorInHeader: document.querySelector('#config-header > :first-child #config-dirty-indicator') !== null,
    }));
    assert.deepEqual(form, {
      language: 'en', interpreter: backend.ConfigPython.PathInterpret, functionName: 'main', type: 'all', builder: '0', api: '0', indicatorInHeader: true,
    });
    assert.equal(await indicator(page), 'No changes');
    // No toast for the first load.
    assert.equal(await toast(page), null);

    await save(page);
    assert.deepEqual((await toast(page)).kinds, ['config-toast-success']);
    const stored = await readSettings(session);
    assert.deepEqual(stored.ConfigPython.PathDefaultFilePython, {});
    assert.deepEqual(stored.GlobalVar, {});
    // What the view does not edit goes back as it came: the runner path and the stored type.
    assert.equal(stored.ConfigPython.PyRunner, backend.ConfigPython.PyRunner);
    assert.equal(stored.ConfigPython.TypeExecutePython, 'all');
  });

  test('folders: a name added twice keeps the second path; incomplete entries add nothing; remove', async () => {
    await addFolder(page, '  etl ', ' /srv/scripts/etl-old ');
    assert.equal(await indicator(page), 'Unsaved changes');
    await addFolder(page, 'etl', '/srv/scripts/etl', { withEnter: true });
    await addFolder(page, 'ml', '   ');
    assert.equal(await page.inputValue('#config-python-path-key'), 'ml', 'an incomplete entry stays in the fields');
    await addFolder(page, 'reports', '/srv/reports');
    assert.deepEqual(await folderRows(page), [
      { item: true, key: 'etl', path: '/srv/scripts/etl', sub: 'KEY: etl · PATH: /srv/scripts/etl' },
      { item: true, key: 'reports', path: '/srv/reports', sub: 'KEY: reports · PATH: /srv/reports' },
    ]);
    assert.equal(await page.inputValue('#config-python-path-key'), '');
    await save(page);
    assert.deepEqual((await readSettings(session)).ConfigPython.PathDefaultFilePython,
      { etl: '/srv/scripts/etl', reports: '/srv/reports' });
    // Removing right after a save acts on what was saved.
    assert.equal(await page.getAttribute('.config-list-item:nth-child(2) .config-list-remove', 'title'), 'Remove folder');
    await page.click('.config-list-item:nth-child(2) .config-list-remove');
    assert.deepEqual((await folderRows(page)).map((row) => row.key), ['etl']);
    await save(page);
    assert.deepEqual((await readSettings(session)).ConfigPython.PathDefaultFilePython, { etl: '/srv/scripts/etl' });
  });

  test('collect: time-outs from leading digits, "main" for an empty function, trimmed texts', async () => {
    await page.fill('#config-timeout-builder', '1500.7');
    await page.fill('#config-timeout-api-client', '');
    await page.fill('#config-python-function', '   ');
    await page.fill('#config-python-interpreter', '  /usr/bin/python3  ');
    await page.selectOption('#config-python-type', 'python_flask');
    await addVariable(page, ' ENV ', '  dev  ');
    await addVariable(page, '   ', 'ignored');
    assert.deepEqual(await variableRows(page), [{ key: 'ENV', value: 'dev', sensitive: false, label: 'Keep' }]);
    await page.fill('.config-kv-value-input', '  staging  ');
    await save(page);

    const stored = await readSettings(session);
    assert.equal(stored.TimeOutBuilder, 1500);
    assert.equal(stored.TimeOutAPiClient, 0);
    assert.equal(stored.ConfigPython.FunctionExecute, 'main');
    assert.equal(stored.ConfigPython.PathInterpret, '/usr/bin/python3');
    assert.equal(stored.ConfigPython.TypeExecutePython, 'python_flask');
    assert.deepEqual(stored.GlobalVar, { ENV: { Value: 'staging', SensitiveData: false } });

    // Adding a known name again replaces it, flag included.
    await page.check('.config-kv-sensitive');
    assert.equal(await page.textContent('.config-kv-sensitive-label'), 'Sensitive');
    await addVariable(page, 'ENV', 'prod');
    assert.deepEqual(await variableRows(page), [{ key: 'ENV', value: 'prod', sensitive: false, label: 'Keep' }]);
    await page.click('.config-kv-remove');
    assert.deepEqual(await variableRows(page), [{ empty: 'No global variables defined.', span: 4 }]);
    await save(page);
    assert.deepEqual((await readSettings(session)).GlobalVar, {});
  });

  test('a sensitive variable stays in the table until the backend restarts and never reaches the file', async () => {
    await addVariable(page, 'TOKEN_API', 's3cret-value');
    await addVariable(page, 'BASE_URL', 'http://127.0.0.1:9');
    await page.check('#config-global-table tr:first-child .config-kv-sensitive');
    assert.deepEqual((await variableRows(page))[0], { key: 'TOKEN_API', value: 's3cret-value', sensitive: true, label: 'Sensitive' });
    await save(page);
    const stored = await readSettings(session);
    assert.deepEqual(stored.GlobalVar, {
      BASE_URL: { Value: 'http://127.0.0.1:9', SensitiveData: false },
      TOKEN_API: { Value: '', SensitiveData: true },
    });

    await session.reload();
    await openConfiguration(page);
    assert.deepEqual(await variableRows(page), [
      { key: 'BASE_URL', value: 'http://127.0.0.1:9', sensitive: false, label: 'Keep' },
      { key: 'TOKEN_API', value: 's3cret-value', sensitive: true, label: 'Sensitive' },
    ]);

    await session.restartServe();
    await openConfiguration(page);
    assert.deepEqual(await variableRows(page), [
      { key: 'BASE_URL', value: 'http://127.0.0.1:9', sensitive: false, label: 'Keep' },
      { key: 'TOKEN_API', value: '', sensitive: true, label: 'Sensitive' },
    ]);
    // The rest of what was saved survived the restart too.
    assert.deepEqual(await folderRows(page), [
      { item: true, key: 'etl', path: '/srv/scripts/etl', sub: 'KEY: etl · PATH: /srv/scripts/etl' },
    ]);
    assert.equal(await page.inputValue('#config-timeout-builder'), '1500');
  });

  test('the language select switches the page at once; reset goes back to the stored language', async () => {
    await page.selectOption('#config-language', 'es');
    await save(page);
    const state = () => page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.querySelector('.config-title').textContent,
      tab: document.querySelector('.app-main-tab[data-view="configuration"]').textContent,
      option: document.querySelector('#config-language option[value="es"]').textContent,
      select: document.getElementById('config-language').value,
      indicator: document.getElementById('config-dirty-indicator').textContent,
    }));
    assert.deepEqual(await state(), {
      lang: 'es', title: 'Configuración de la aplicación', tab: 'Configuration', option: 'Español', select: 'es', indicator: 'Sin cambios',
    });
    assert.equal((await readSettings(session)).Lenguaje, 'es');

    await page.selectOption('#config-language', 'en');
    assert.deepEqual(await state(), {
      lang: 'en', title: 'Application settings', tab: 'Configuration', option: 'Spanish', select: 'en', indicator: 'Unsaved changes',
    });
    await page.selectOption('#config-language', 'pt');
    assert.equal((await state()).tab, 'Configuração');

    assert.deepEqual(await clickForToast(page, '#config-reset-all', 'Configuración recargada desde el backend.'), {
      text: 'Configuración recargada desde el backend.', kinds: ['config-toast-info'],
    });
    assert.deepEqual(await state(), {
      lang: 'es', title: 'Configuración de la aplicación', tab: 'Configuration', option: 'Español', select: 'es', indicator: 'Sin cambios',
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('tulvar-language')), 'es');
  });

  test('screenshots in both themes', async () => {
    await page.evaluate(() => document.getElementById('config-toast')?.remove());
    // Tall enough to show the whole view, which scrolls inside the window.
    await page.setViewportSize({ width: 1024, height: 1200 });
    await saveArtifact(page, 'configuration-dark.png');
    await page.click('#theme-toggle');
    await saveArtifact(page, 'configuration-light.png');
    await page.click('#theme-toggle');
    await page.setViewportSize({ width: 1024, height: 640 });
  });

  test('a failed save keeps the edits and the flag; a failed load keeps the form', async () => {
    const failWith = (method, error) => page.route(`**/bridge/${method}`, (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error }),
    }));
    await failWith('SaveConfiguration', 'disco lleno');
    await addFolder(page, 'tmp', '/tmp/scripts');
    assert.deepEqual(await clickForToast(page, '#config-save-all', 'Error al guardar la configuración.'), {
      text: 'Error al guardar la configuración.', kinds: ['config-toast-error'],
    });
    assert.equal(await indicator(page), 'Cambios sin guardar');
    assert.equal((await folderRows(page)).length, 2);
    await page.unroute('**/bridge/SaveConfiguration');

    await failWith('GetConfiguration', 'config ilegible');
    assert.deepEqual(await clickForToast(page, '#config-reset-all', 'Error al cargar la configuración.'), {
      text: 'Error al cargar la configuración.', kinds: ['config-toast-error'],
    });
    assert.equal((await folderRows(page)).length, 2);
    assert.equal(await indicator(page), 'Cambios sin guardar');
    await page.unroute('**/bridge/GetConfiguration');

    const errors = session.console.filter((m) => m.type === 'error').map((m) => m.text);
    assert.ok(errors.some((text) => /^Error guardando configuración: .*disco lleno/.test(text)), errors.join('\n'));
    assert.ok(errors.some((text) => /^Error obteniendo configuración actual: .*config ilegible/.test(text)), errors.join('\n'));
    assert.equal((await readSettings(session)).ConfigPython.PathDefaultFilePython.tmp, undefined);
  });

  test('an edit made while a save is on its way stays marked unsaved', async () => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let reached;
    const arrived = new Promise((resolve) => { reached = resolve; });
    await page.route('**/bridge/SaveConfiguration', async (route) => {
      reached();
      await held;
      await route.continue();
    });
    await page.fill('#config-python-interpreter', '/opt/python/bin/python3');
    await page.evaluate(() => { window.__previousToast = document.getElementById('config-toast'); });
    await page.click('#config-save-all');
    await arrived;
    await page.fill('#config-python-interpreter', '/opt/python3.12/bin/python3');
    release();
    await page.waitForFunction(() => {
      const element = document.getElementById('config-toast');
      return element && element !== window.__previousToast && element.textContent === 'se ha guardado con exito';
    });
    await page.unroute('**/bridge/SaveConfiguration');
    assert.equal(await indicator(page), 'Cambios sin guardar');
    assert.equal((await readSettings(session)).ConfigPython.PathInterpret, '/opt/python/bin/python3');
  });

  test('a saved builder time-out of 200 ms ends an EndPoint to a slow server well before 2 s', async () => {
    await page.fill('#config-timeout-builder', '200');
    await save(page);
    const outcome = await page.evaluate(async (url) => {
      const doc = {
        name: 'slow', nodes: [
          { id: 'start', type: 'Start', name: 'Start', config: { payload: '{}' } },
          { id: 'slow', type: 'EndPoint', name: 'Slow', config: { method: 'GET', url } },
          { id: 'end', type: 'End', name: 'End' },
        ],
        edges: [{ id: 'e1', from: 'start', to: 'slow' }, { id: 'e2', from: 'slow', to: 'end' }],
      };
      const started = performance.now();
      try {
        const result = await window.tulvar.RunFlow(doc);
        return { ok: true, result, ms: performance.now() - started };
      } catch (err) {
        return { ok: false, error: String(err?.message ?? err), ms: performance.now() - started };
      }
    }, `${slowServer.url}/slow`);
    assert.equal(outcome.ok, false, JSON.stringify(outcome));
    assert.ok(outcome.ms < 1500, `the run took ${outcome.ms} ms`);
    assert.equal(slowServer.requests.length, 1);
  });

  // Last: it closes the page.
  test('leaving the page with unsaved changes asks first; without them it does not', async () => {
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.type());
      dialog.dismiss();
    });
    await page.fill('#config-python-interpreter', '/usr/local/bin/python3');
    assert.equal(await indicator(page), 'Cambios sin guardar');
    const asked = page.waitForEvent('dialog');
    await page.close({ runBeforeUnload: true });
    await asked;
    assert.deepEqual(dialogs, ['beforeunload']);
    assert.equal(page.isClosed(), false);

    await save(page);
    await page.close({ runBeforeUnload: true });
    await page.waitForEvent('close');
    assert.deepEqual(dialogs, ['beforeunload']);
  });
});
