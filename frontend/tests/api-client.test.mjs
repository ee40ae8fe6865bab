// The API client view in Chromium against serve mode: the first opening, sending to a local
// server, query rows, saving into the backend's collections file, dirty flags, import and export.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { openSession, saveArtifact, startTargetServer } from './harness.mjs';

const TIMEOUT = { timeout: 180_000 };

// Echoes every request as JSON, except /xml, which answers a small XML document.
function targetHandler(req, res, body) {
  if (req.url.startsWith('/xml')) {
    res.writeHead(200, { 'Content-Type': 'application/xml' });
    res.end('<root><item id="1">uno</item><item id="2"/></root>');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ method: req.method, url: req.url, body, authorization: req.headers.authorization ?? null }));
}

const editorValue = (page, host) => page.evaluate((selector) => document.querySelector(`${selector} .CodeMirror`).CodeMirror.getValue(), host);

function collectionsFile(session) {
  return join(session.home, '.local', 'share', 'tulvar', 'collections.json');
}

async function openApiView(page) {
  await page.click('.app-main-tab[data-view="api"]');
  await page.waitForSelector('#api-tabs .api-tab');
}

async function send(page) {
  await page.click('#api-send');
  await page.waitForFunction(() => {
    const status = document.querySelector('#api-response-status').textContent;
    return status !== 'Enviando...' && status !== '—';
  });
  return page.textContent('#api-response-status');
}

async function section(page, name) {
  await page.click(`.ep-tab-btn[data-tab="api-ep-${name}"]`);
}

// Types into the body editor as a user does and waits for the write-back after typing stops.
async function typeBody(page, text) {
  await page.click('.api-body-editor .CodeMirror');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  await page.waitForTimeout(400);
}

describe('API client view', TIMEOUT, () => {
  let session;
  let target;
  let page;
  before(async () => {
    target = await startTargetServer(targetHandler);
    session = await openSession({ language: 'es' });
    page = session.page;
  });
  after(async () => {
    if (session) await session.close();
    if (target) await target.close();
  });

  test('first opening with empty storage shows Demo with Ejemplo GET open in a tab', async () => {
    assert.equal(await page.evaluate(() => localStorage.getItem('tulvar_api_client_collections_v2')), null);
    await openApiView(page);
    assert.deepEqual(await page.$$eval('.api-collection-name', (els) => els.map((e) => e.textContent)), ['Demo']);
    assert.deepEqual(await page.$$eval('.api-tree-item', (els) => els.map((e) => e.textContent)), ['GETEjemplo GET']);
    assert.equal(await page.textContent('.api-tab.active .api-tab-name'), 'Ejemplo GET');
    assert.equal(await page.inputValue('#api-ep-method'), 'GET');
    assert.match(await page.inputValue('#api-ep-url'), /^https:\/\//);
    assert.equal(await page.textContent('#api-response-status'), '—');
    assert.equal(await page.getAttribute('.api-collection-name', 'title'), 'Doble click para editar');
    // The backend's answer to the stored-copy question (null) changes nothing.
    await page.waitForTimeout(200);
    assert.equal(await page.$$eval('.api-tree-item', (els) => els.length), 1);
    // Switching away and back keeps the view as it was.
    await page.click('.app-main-tab[data-view="builder"]');
    await openApiView(page);
    assert.equal(await page.$$eval('.api-tab', (els) => els.length), 1);
  });

  test('a sent request shows OK • 200 with the answer pretty; an empty header row does not fail it', async () => {
    await page.selectOption('#api-ep-method', 'POST');
    await page.fill('#api-ep-url', `${target.url}/echo`);
    await page.selectOption('#api-ep-body-mode', 'json');
    await typeBody(page, '{"n": 1');
    await section(page, 'headers');
    await page.click('[data-add="headers"]');
    assert.equal(await page.$$eval('[data-table="headers"] .api-kv-row', (els) => els.length), 1);

    const before = target.requests.length;
    assert.equal(await send(page), 'OK • 200');
    assert.match(await page.textContent('#api-response-time'), /^\d+ ms$/);
    const received = target.requests.slice(before);
    assert.equal(received.length, 1);
    assert.equal(received[0].method, 'POST');
    assert.deepEqual(JSON.parse(received[0].body), { n: 1 });
    const shown = await editorValue(page, '.api-response-editor');
    assert.equal(shown, JSON.stringify(JSON.parse(shown), null, 2), 'the answer is shown indented');
    assert.equal(JSON.parse(shown).url, '/echo');
    // The empty row stays in the editor.
    assert.equal(await page.$$eval('[data-table="headers"] .api-kv-row', (els) => els.length), 1);
  });

  test('an XML answer is laid out one element a line', async () => {
    await page.fill('#api-ep-url', `${target.url}/xml`);
    assert.equal(await send(page), 'OK • 200');
    assert.equal(await editorValue(page, '.api-response-editor'), '<root>\n<item id="1">uno</item>\n<item id="2"/>\n</root>');
  });

  test('an empty URL gives Error • 400 and the executor\'s text', async () => {
    await page.fill('#api-ep-url', '');
    assert.equal(await send(page), 'Error • 400');
    assert.equal(await editorValue(page, '.api-response-editor'), 'URL cannot be empty');
    assert.ok(await page.$('.api-tab.api-tab-error'));
  });

  test('variables of the configuration view reach the server; a name nothing defines is sent as written and named', async () => {
    await page.click('.app-main-tab[data-view="configuration"]');
    await page.waitForSelector('#config-dirty-indicator');
    for (const [name, value] of [['BASE_URL', target.url], ['TOKEN', 's3cret-token']]) {
      await page.fill('#config-global-key', name);
      await page.fill('#config-global-value', value);
      await page.click('#config-add-global');
    }
    await page.locator('#config-global-table tr', { hasText: 'TOKEN' }).locator('.config-kv-sensitive').check();
    await page.click('#config-save-all');
    await page.waitForFunction(() => document.getElementById('config-toast')?.textContent === 'se ha guardado con exito');

    await openApiView(page);
    await page.selectOption('#api-ep-method', 'GET');
    await page.fill('#api-ep-url', '{{BASE_URL}}/vars?t={{ TOKEN }}&u={{NOPE}}');
    const before = target.requests.length;
    assert.match(await send(page), /^OK • 200 · (Variables no definidas|Undefined variables): NOPE$/);
    const received = target.requests.slice(before);
    assert.equal(received.length, 1);
    assert.match(received[0].url, /^\/vars\?t=s3cret-token&u=(\{\{NOPE\}\}|%7B%7BNOPE%7D%7D)$/);
    // The request as the page keeps it still names the variables.
    assert.equal(await page.inputValue('#api-ep-url'), '{{BASE_URL}}/vars?t={{ TOKEN }}&u={{NOPE}}');
  });

  test('query rows a=1 then a=2 give one parameter; editing the URL leaves the rows alone', async () => {
    await page.selectOption('#api-ep-method', 'GET');
    await page.fill('#api-ep-url', `${target.url}/q`);
    await section(page, 'params');
    await page.click('[data-add="params"]');
    const rows = '[data-table="params"] .api-kv-row';
    await page.fill(`${rows}:nth-child(1) .api-kv-key`, 'a');
    await page.fill(`${rows}:nth-child(1) .api-kv-value`, '1');
    assert.equal(await page.inputValue('#api-ep-url'), `${target.url}/q?a=1`);
    await page.click('[data-add="params"]');
    await page.fill(`${rows}:nth-child(2) .api-kv-key`, 'a');
    await page.fill(`${rows}:nth-child(2) .api-kv-value`, '2');
    assert.equal(await page.inputValue('#api-ep-url'), `${target.url}/q?a=2`);

    await page.fill('#api-ep-url', `${target.url}/q?a=2&z=9`);
    assert.deepEqual(await page.$$eval(`${rows} .api-kv-value`, (els) => els.map((e) => e.value)), ['1', '2']);

    const before = target.requests.length;
    assert.equal(await send(page), 'OK • 200');
    assert.equal(target.requests[before].url, '/q?a=2&z=9', 'each parameter is sent once');

    // Removing a row leaves its parameter in the URL.
    await page.click(`${rows}:nth-child(2) .api-kv-remove`);
    assert.equal(await page.inputValue('#api-ep-url'), `${target.url}/q?a=1&z=9`);
    await page.click(`${rows}:nth-child(1) .api-kv-remove`);
    assert.equal(await page.inputValue('#api-ep-url'), `${target.url}/q?a=1&z=9`);
  });

  test('save takes the backend\'s id in the tree and the tab; a second save replaces the stored item', async () => {
    const localId = await page.getAttribute('.api-tab.active', 'data-request-id');
    await page.keyboard.press('Control+s');
    await page.waitForSelector('.api-toast-success');
    assert.equal(await page.textContent('.api-toast-success'), 'Endpoint guardado');

    const file = JSON.parse(await readFile(collectionsFile(session), 'utf8'));
    assert.equal(file.length, 1);
    assert.equal(file[0].id, await page.getAttribute('.api-collection', 'data-collection-id'));
    assert.equal(file[0].items.length, 1);
    const savedId = file[0].items[0].id;
    assert.notEqual(savedId, localId);
    assert.equal(await page.getAttribute('.api-tab.active', 'data-request-id'), savedId);
    assert.equal(await page.getAttribute('.api-tree-item', 'data-request-id'), savedId);
    assert.equal(file[0].items[0].url, `${target.url}/q?a=1&z=9`);

    // Edit the body (the tab turns dirty), then save from the tab's menu: the question comes first.
    await section(page, 'body');
    await page.selectOption('#api-ep-body-mode', 'text');
    await typeBody(page, 'segunda');
    assert.ok(await page.$('.api-tab.active .api-tab-dirty'));
    await page.click('.api-tab.active', { button: 'right' });
    await page.click('#api-tab-context-menu >> text=Guardar');
    await page.waitForSelector('#dialog-backdrop.open');
    assert.equal(await page.textContent('#dialog-title'), 'Guardar cambios');
    await page.click('#dialog-backdrop >> text=Sí, guardar');
    await page.waitForFunction(() => document.querySelectorAll('.api-toast-success').length > 0
      && !document.querySelector('.api-tab.active .api-tab-dirty'));
    const again = JSON.parse(await readFile(collectionsFile(session), 'utf8'));
    assert.equal(again[0].items.length, 1);
    assert.equal(again[0].items[0].id, savedId);
    assert.equal(again[0].items[0].bodyText, await editorValue(page, '.api-body-editor'));
    assert.match(again[0].items[0].bodyText, /segunda$/);
    assert.equal(await page.getAttribute('.api-tab.active', 'data-request-id'), savedId);
  });

  test('a stored copy with basicUser/basicPass fills the fields and is sent with them', async () => {
    // A new request in Demo, then its stored copy placed in the backend's file.
    await page.click('.api-collection-header', { button: 'right' });
    await page.click('#api-collection-context-menu >> text=+ Nueva Request');
    await page.waitForFunction(() => document.querySelector('.api-tab.active .api-tab-name')?.textContent === 'Nuevo request');
    const collectionId = await page.getAttribute('.api-tab.active', 'data-collection-id');
    const requestId = await page.getAttribute('.api-tab.active', 'data-request-id');
    await page.waitForTimeout(150);
    await mkdir(dirname(collectionsFile(session)), { recursive: true });
    await writeFile(collectionsFile(session), JSON.stringify([{
      id: collectionId,
      name: 'Demo',
      description: '',
      items: [{
        id: requestId, name: 'Con basic', method: 'GET', url: `${target.url}/auth`, bodyMode: 'none',
        auth: { type: 'basic', basicUser: 'ana', basicPass: 's3cret', bearerToken: '', apiKeyKey: '', apiKeyValue: '', apiKeyIn: 'header' },
      }],
    }]));

    await page.click(`.api-tree-item[data-request-id="${requestId}"]`);
    await page.waitForFunction(() => document.querySelector('.api-tab.active .api-tab-name')?.textContent === 'Con basic');
    await section(page, 'auth');
    assert.equal(await page.inputValue('#api-auth-type'), 'basic');
    assert.equal(await page.inputValue('#api-auth-user'), 'ana');
    assert.equal(await page.inputValue('#api-auth-pass'), 's3cret');
    assert.equal(await page.isVisible('#api-auth-token'), false);

    const before = target.requests.length;
    assert.equal(await send(page), 'OK • 200');
    assert.equal(target.requests[before].headers.authorization, `Basic ${Buffer.from('ana:s3cret').toString('base64')}`);
  });

  test('dirty flags: a body edit marks the tab, a method change clears it, closing a dirty tab asks', async () => {
    await section(page, 'body');
    await page.selectOption('#api-ep-body-mode', 'json');
    await typeBody(page, '{"x": 2');
    assert.ok(await page.$('.api-tab.active .api-tab-dirty'));
    await page.selectOption('#api-ep-method', 'PUT');
    assert.equal(await page.$('.api-tab.active .api-tab-dirty'), null);
    assert.equal(await page.textContent('.api-tab.active .api-tab-method'), 'PUT');
    assert.equal(await page.textContent('.api-tree-item.active .api-tree-method'), 'PUT');

    await typeBody(page, ', "y": 3');
    const tabs = await page.$$eval('.api-tab', (els) => els.length);
    const questions = [];
    page.once('dialog', (dialog) => { questions.push(dialog.message()); dialog.dismiss(); });
    await page.click('.api-tab.active .api-tab-close');
    assert.deepEqual(questions, ['Este endpoint tiene cambios sin guardar. ¿Cerrar sin guardar?']);
    assert.equal(await page.$$eval('.api-tab', (els) => els.length), tabs, 'no: the tab stays');

    page.once('dialog', (dialog) => { questions.push(dialog.message()); dialog.accept(); });
    await page.click('.api-tab.active .api-tab-close');
    assert.equal(questions.length, 2);
    assert.equal(await page.$$eval('.api-tab', (els) => els.length), tabs - 1);
    // The last remaining tab is active and the editor shows its request.
    assert.equal(await page.textContent('.api-tab.active .api-tab-name'), 'Ejemplo GET');
    assert.equal(await page.inputValue('#api-ep-url'), `${target.url}/q?a=1&z=9`);
  });

  test('screenshots of a sent request in both themes', async () => {
    await page.fill('#api-ep-url', `${target.url}/echo?a=1&z=9`);
    assert.equal(await send(page), 'OK • 200');
    for (const theme of ['dark', 'light']) {
      if (await page.getAttribute('html', 'data-theme') !== theme) await page.click('#theme-toggle');
      await saveArtifact(page, `api-client-${theme}.png`);
      const editorTheme = await page.evaluate(() => document.querySelector('.api-response-editor .CodeMirror').className);
      assert.match(editorTheme, theme === 'dark' ? /cm-s-material-palenight/ : /cm-s-default/);
    }
    await page.click('#theme-toggle');
  });

  test('import refuses a file without items; export then import round-trips a collection', async () => {
    const storedBefore = await page.evaluate(() => localStorage.getItem('tulvar_api_client_collections_v2'));
    const alerts = [];
    page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
    const importFile = async (name, text) => {
      const chooser = page.waitForEvent('filechooser');
      await page.click('#api-import-collection');
      await (await chooser).setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
    };

    await importFile('bad.json', JSON.stringify({ name: 'Sin items' }));
    await waitFor(() => alerts.length === 1);
    assert.deepEqual(alerts, ['Formato de colección inválido']);
    assert.equal(await page.evaluate(() => localStorage.getItem('tulvar_api_client_collections_v2')), storedBefore);
    assert.equal(await page.$$eval('.api-collection', (els) => els.length), 1);

    await importFile('broken.json', '{"name": ');
    await waitFor(() => alerts.length === 2);
    assert.match(alerts[1], /^Error al importar colección: /);

    const downloading = page.waitForEvent('download');
    await page.click('.api-collection-header', { button: 'right' });
    await page.click('#api-collection-context-menu >> text=Exportar');
    const download = await downloading;
    assert.equal(download.suggestedFilename(), 'Demo-collection.json');
    const exported = await readFile(await download.path(), 'utf8');
    const original = JSON.parse(exported);
    assert.equal(exported, JSON.stringify(original, null, 2));

    await importFile('Demo-collection.json', exported);
    await waitFor(() => alerts.length === 3);
    assert.equal(alerts[2], 'Colección "Demo" importada correctamente');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tulvar_api_client_collections_v2')));
    assert.equal(stored.length, 2);
    assert.notEqual(stored[1].id, original.id);
    assert.deepEqual(stored[1].items, original.items);
    assert.deepEqual({ ...stored[1], id: original.id }, original);
    assert.deepEqual(await page.$$eval('.api-collection-name', (els) => els.map((e) => e.textContent)), ['Demo', 'Demo']);
    page.removeAllListeners('dialog');
  });
});

// Waits for something the test process itself records (the page's alerts).
async function waitFor(condition, timeout = 5000) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > timeout) throw new Error('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
