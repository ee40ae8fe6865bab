// The API client with other tools' files: a Postman collection and an OpenAPI document chosen in
// the import file chooser are shown in the import dialog's preview and, once confirmed, land in
// the tree, their variables in an environment; a
// switched-off row stays out of the URL and of what is sent; a collection leaves as Postman 2.1.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { callServe, FRONTEND_DIR, pageSuite, until } from './harness.mjs';

const FIXTURES = join(FRONTEND_DIR, 'tests', 'fixtures', 'import');
const TIMEOUT = { timeout: 120_000 };

// Chooses the file with the sidebar's import button and returns the preview's text once read.
async function chooseFile(page, name) {
  const chooser = page.waitForEvent('filechooser');
  await page.click('#api-import-collection');
  await (await chooser).setFiles(join(FIXTURES, name));
  await page.waitForSelector('#api-import-confirm:not([disabled])');
  return page.textContent('#api-import-preview');
}

const treeNames = (page, collection) => page.$$eval('.api-collection', (els, name) => {
  const block = els.find((el) => el.querySelector('.api-collection-name').textContent === name);
  return block ? [...block.querySelectorAll('.api-tree-name')].map((el) => el.textContent) : null;
}, collection);

describe('importing other tools\' files in the API client', TIMEOUT, () => {
  const suite = pageSuite({ target: true, language: 'es' });

  test('a Postman collection: a preview naming what was not carried, then requests in the tree and variables in an environment', async () => {
    const { page, session } = suite;
    await page.click('.app-main-tab[data-view="api"]');
    await page.waitForSelector('#api-tabs .api-tab');
    const preview = await chooseFile(page, 'shop.postman_collection.json');
    assert.match(preview, /Formato: Colección de Postman/);
    assert.match(preview, /Requests: 10/);
    assert.match(preview, /Scripts \(pre-request y tests\) \(2\)/);
    await page.click('#api-import-confirm');
    const names = await until('the imported collection in the tree', () => treeNames(page, 'Shop API'));
    assert.equal(names.length, 10);
    assert.deepEqual(names.slice(0, 3), ['Orders / List orders', 'Orders / Create order', 'Orders / Archive / Order by id']);
    const environments = await until('the environment', async () => {
      const envs = await callServe(session.url, 'GetEnvironments');
      return envs.Environments && envs.Environments['Shop API'] ? envs : null;
    });
    assert.equal(environments.Environments['Shop API'].Variables.baseUrl.Value, 'http://localhost:3000');
    assert.equal(environments.Environments['Shop API'].Variables.shopToken.SensitiveData, true);
  });

  test('a switched-off row is shown unticked, leaves the URL when switched off and is not sent', async () => {
    const { page, target } = suite;
    await page.click('.api-tree-item:has-text("Orders / List orders")');
    await page.click('.ep-tab-btn[data-tab="api-ep-params"]');
    const rows = '[data-table="params"] .api-kv-row';
    assert.deepEqual(await page.$$eval(rows, (els) => els.map((el) => [el.querySelector('.api-kv-key').value, el.querySelector('.api-kv-enabled').checked])),
      [['status', true], ['page', false], ['q', true]]);
    await page.fill('#api-ep-url', `${target.url}/orders?status=open&q=a%20b`);
    await page.check(`${rows}:nth-child(2) .api-kv-enabled`);
    assert.match(await page.inputValue('#api-ep-url'), /[?&]page=2(&|$)/);
    await page.uncheck(`${rows}:nth-child(1) .api-kv-enabled`);
    assert.doesNotMatch(await page.inputValue('#api-ep-url'), /status=/);
    const before = target.requests.length;
    await page.click('#api-send');
    await until('the request at the server', () => target.requests.length > before);
    const sent = target.requests[target.requests.length - 1];
    const url = new URL(sent.url, 'http://x');
    assert.equal(url.pathname, '/orders');
    assert.deepEqual([...url.searchParams], [['q', 'a b'], ['page', '2']]);
    assert.equal(sent.headers['x-debug'], undefined);
    assert.equal(sent.headers.accept, 'application/json');
    // The flag is kept with the request.
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tulvar_api_client_collections_v2')));
    const item = stored.find((c) => c.name === 'Shop API').items[0];
    assert.deepEqual(item.params.map((p) => [p.key, Boolean(p.disabled)]), [['status', true], ['page', false], ['q', false]]);
    assert.deepEqual(item.headers.map((h) => [h.key, Boolean(h.disabled)]), [['accept', false], ['X-Debug', true]]);
  });

  test('a collection exports as Postman 2.1 from its menu', async () => {
    const { page } = suite;
    const downloading = page.waitForEvent('download');
    const header = page.locator('.api-collection-header', { hasText: 'Shop API' });
    await header.click({ button: 'right' });
    await page.click('#api-collection-context-menu >> text=Exportar como Postman');
    const download = await downloading;
    assert.equal(download.suggestedFilename(), 'Shop API.postman_collection.json');
    const exported = JSON.parse(await readFile(await download.path(), 'utf8'));
    assert.equal(exported.info.schema, 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json');
    assert.equal(exported.info.name, 'Shop API');
    assert.equal(exported.item.length, 10);
    assert.deepEqual(exported.item[0].request.url.query.map((q) => [q.key, Boolean(q.disabled)]), [['status', true], ['page', false], ['q', false]]);
  });

  test('an OpenAPI document in YAML lands in the tree grouped by tag', async () => {
    const { page } = suite;
    const preview = await chooseFile(page, 'petstore.openapi.yaml');
    assert.match(preview, /Formato: Documento OpenAPI o Swagger/);
    assert.match(preview, /Requests: 9/);
    await page.click('#api-import-confirm');
    const names = await until('the imported document in the tree', () => treeNames(page, 'Pet Store'));
    assert.equal(names.length, 9);
    assert.equal(names[0], 'pet / Add a new pet to the store');
    assert.equal(names[8], 'user / Logs user into the system');
    await until('the summary', async () => /Importados 9 requests/.test((await page.$$eval('.api-toast', (els) => els.map((e) => e.textContent).join('\n')))));
  });
});
