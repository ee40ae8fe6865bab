// curl in and out of the page in Chromium: a command pasted into the URL field and onto the
// canvas, the import dialog's preview, cancel and import, and Copy as cURL to the clipboard.

import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, until } from './harness.mjs';
import { toClient } from './canvas-helpers.mjs';
import { violations } from './axe.mjs';

const TIMEOUT = { timeout: 180_000 };
const COLLECTIONS_KEY = 'tulvar_api_client_collections_v2';

const stored = (page) => page.evaluate((key) => localStorage.getItem(key), COLLECTIONS_KEY);
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const setClipboard = (page, text) => page.evaluate((value) => navigator.clipboard.writeText(value), text);

describe('curl in the page', TIMEOUT, () => {
  const suite = pageSuite({ target: true, language: 'es' });
  let page;
  before(async () => {
    page = suite.page;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(suite.session.url).origin });
  });

  async function showApi() {
    await page.click('.app-main-tab[data-view="api"]');
    await page.waitForSelector('#api-tabs .api-tab');
  }

  test('a curl command pasted into the URL field becomes the request, and it is sent as such', async () => {
    await showApi();
    const name = await page.textContent('.api-tab.active .api-tab-name');
    await setClipboard(page, `curl '${suite.target.url}/orders?q=a%20b' \\\n  -H 'content-type: application/json' \\\n  -H 'x-trace: 7' \\\n  --data-raw '{"id":1}'`);
    await page.click('#api-ep-url');
    await page.keyboard.press('Control+V');
    await until('the pasted request', async () => (await page.inputValue('#api-ep-method')) === 'POST');
    assert.equal(await page.inputValue('#api-ep-url'), `${suite.target.url}/orders?q=a%20b`);
    assert.equal(await page.inputValue('#api-ep-body-mode'), 'json');
    assert.equal(await page.textContent('.api-tab.active .api-tab-name'), name, 'the request keeps its name');

    await page.click('#api-send');
    const got = await until('the request at the server', () => suite.target.requests.find((r) => r.url.startsWith('/orders')));
    assert.equal(got.method, 'POST');
    assert.equal(got.url, '/orders?q=a%20b');
    assert.equal(got.body, '{"id":1}');
    assert.equal(got.headers['content-type'], 'application/json', 'one Content-Type, the row\'s');
    assert.equal(got.headers['x-trace'], '7');

    // A command that cannot be read changes nothing and says why.
    const before = await stored(page);
    await setClipboard(page, "curl 'http://unclosed");
    await page.click('#api-ep-url');
    await page.keyboard.press('Control+V');
    await page.waitForSelector('.api-toast-error >> text=/comilla sin cerrar/');
    assert.equal(await stored(page), before);
    assert.equal(await page.inputValue('#api-ep-url'), `${suite.target.url}/orders?q=a%20b`);
  });

  test('Copy as cURL puts the command of the request on the clipboard', async () => {
    await showApi();
    await page.click('#api-copy-curl');
    await page.waitForSelector('.api-toast-success >> text="Comando cURL copiado"');
    assert.equal(await clipboard(page), [
      `curl '${suite.target.url}/orders?q=a%20b' \\`,
      '  -X POST \\',
      "  -H 'Content-Type: application/json' \\",
      "  -H 'X-Trace: 7' \\",
      `  --data-raw '{"id":1}'`,
    ].join('\n'));
  });

  test('the import dialog previews, cancels without storing, and imports', async () => {
    await showApi();
    const before = await stored(page);
    const collections = await page.$$eval('.api-collection', (els) => els.length);
    await page.click('#api-import-any');
    await page.waitForSelector('#api-import-modal-backdrop.open');
    await page.fill('#api-import-text', `curl -k --frob -X PUT ${suite.target.url}/items/9 -d 'a=1' -d 'b=2'`);
    await page.click('#api-import-read');
    await page.waitForSelector('#api-import-preview .api-import-count');
    assert.equal(await page.textContent('#api-import-preview .api-import-format'), 'Formato: Comando cURL');
    assert.equal(await page.textContent('#api-import-preview .api-import-count'), 'Requests: 1');
    assert.match(await page.textContent('#api-import-preview .api-import-not-carried'), /-k \(los certificados se siguen verificando\) \(1\)/);
    assert.match(await page.textContent('#api-import-preview .api-import-warnings'), /--frob/);
    const found = { [await page.getAttribute('html', 'data-theme')]: await violations(page, '#api-import-modal-backdrop') };
    await page.click('#api-import-cancel');
    assert.equal(await page.isVisible('#api-import-modal-backdrop'), false);
    // The other theme, with the same preview.
    await page.click('#theme-toggle');
    await page.click('#api-import-any');
    await page.fill('#api-import-text', `curl -k --frob ${suite.target.url}/x`);
    await page.click('#api-import-read');
    await page.waitForSelector('#api-import-preview .api-import-warnings');
    found[await page.getAttribute('html', 'data-theme')] = await violations(page, '#api-import-modal-backdrop');
    await page.keyboard.press('Escape');
    await page.click('#theme-toggle');
    assert.deepEqual(found, { dark: [], light: [] });
    assert.equal(await stored(page), before);
    assert.equal(await page.$$eval('.api-collection', (els) => els.length), collections);

    // Text that no format knows is refused in the preview, and Import stays off.
    await page.click('#api-import-any');
    await page.fill('#api-import-text', 'not a request');
    await page.click('#api-import-read');
    await page.waitForSelector('#api-import-preview .api-import-error');
    assert.equal(await page.isDisabled('#api-import-confirm'), true);

    await page.fill('#api-import-text', `curl -X PUT ${suite.target.url}/items/9 -d 'a=1' -d 'b=2'`);
    await page.click('#api-import-read');
    await page.waitForSelector('#api-import-preview .api-import-count');
    await page.click('#api-import-confirm');
    await page.waitForSelector('.api-toast-success >> text="Importados 1 requests"');
    assert.equal(await page.$$eval('.api-collection', (els) => els.length), collections + 1);
    const list = JSON.parse(await stored(page));
    const item = list[list.length - 1].items[0];
    assert.deepEqual([item.method, item.url, item.bodyText], ['PUT', `${suite.target.url}/items/9`, 'a=1&b=2']);

    // A file of our own format goes through the same dialog.
    await page.click('#api-import-any');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#api-import-file');
    await (await chooser).setFiles({ name: 'mine.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ name: 'Desde archivo', items: [{ name: 'r1', method: 'GET', url: 'http://h/' }, { name: 'r2' }] })) });
    await page.waitForSelector('#api-import-preview .api-import-count >> text="Requests: 2"');
    await page.click('#api-import-confirm');
    await until('the imported file', async () => (await page.$$eval('.api-collection-name', (els) => els.map((e) => e.textContent))).includes('Desde archivo'));
  });

  test('Ctrl+V of a curl command on the canvas adds an EndPoint at the pointer; its menu copies it back', async () => {
    await page.click('.app-main-tab[data-view="builder"]');
    await page.waitForSelector('#canvas .node');
    const before = await page.$$eval('#canvas .node', (els) => els.length);
    const point = await toClient(page, 420, 260);
    await page.mouse.move(point.x, point.y);
    await page.mouse.click(point.x, point.y);
    const command = `curl -u 'ana:s3cr et' '${suite.target.url}/nodes?x=1' -H 'Accept: text/plain' --data-binary 'raw body'`;
    await setClipboard(page, command);
    await page.keyboard.press('Control+V');
    await until('the pasted node', async () => (await page.$$eval('#canvas .node', (els) => els.length)) === before + 1);
    const added = page.locator('#canvas .node', { hasText: 'POST /nodes' });
    const at = await added.evaluate((n) => ({ x: parseFloat(n.style.left), y: parseFloat(n.style.top) }));
    assert.ok(Math.abs(at.x - (420 - 60)) <= 2 && Math.abs(at.y - (260 - 20)) <= 2, JSON.stringify(at));

    await added.click({ button: 'right' });
    await page.click('#context-menu >> text="Copiar como cURL"');
    await until('the copied command', async () => (await clipboard(page)).startsWith('curl '));
    assert.equal(await clipboard(page), [
      `curl '${suite.target.url}/nodes?x=1' \\`,
      '  -X POST \\',
      "  -H 'Accept: text/plain' \\",
      "  -H 'Content-Type: application/x-www-form-urlencoded' \\",
      "  -u 'ana:s3cr et' \\",
      "  --data-raw 'raw body'",
    ].join('\n'));
  });
});
