// The API client's collections in Chromium: the collection, rename and delete dialogs, the tree's
// menus, collapsing, reordering by drag and drop, saving a background tab and saving everything.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { openSession } from './harness.mjs';

const TIMEOUT = { timeout: 180_000 };

const names = (page) => page.$$eval('.api-collection-name', (els) => els.map((e) => e.textContent));
const items = (page, collection = 1) => page.$$eval(`.api-collection:nth-child(${collection}) .api-tree-name`, (els) => els.map((e) => e.textContent));
const tabs = (page) => page.$$eval('.api-tab .api-tab-name', (els) => els.map((e) => e.textContent));

async function menu(page, target, menuId, entry) {
  await page.click(target, { button: 'right' });
  await page.click(`#${menuId} >> text="${entry}"`);
}

async function typeBody(page, text) {
  await page.click('.api-body-editor .CodeMirror');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  await page.waitForTimeout(400);
}

describe('API client collections', TIMEOUT, () => {
  let session;
  let page;
  const alerts = [];
  before(async () => {
    session = await openSession({ language: 'es' });
    page = session.page;
    page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
    await page.click('.app-main-tab[data-view="api"]');
    await page.waitForSelector('#api-tabs .api-tab');
  });
  after(async () => { if (session) await session.close(); });

  test('the collection dialog creates and edits collections; an empty name is refused', async () => {
    await page.click('#api-add-collection');
    await page.waitForSelector('#api-collection-modal-backdrop.open');
    assert.equal(await page.textContent('#api-collection-modal-title'), 'Nueva Colección');
    await page.fill('#api-collection-name', '   ');
    await page.click('#api-collection-modal-backdrop button:text-is("Guardar")');
    assert.deepEqual(alerts.splice(0), ['El nombre de la colección no puede estar vacío']);
    await page.fill('#api-collection-name', '  Mi API  ');
    await page.fill('#api-collection-description', 'pruebas ');
    await page.click('#api-collection-modal-backdrop button:text-is("Guardar")');
    assert.equal(await page.isVisible('#api-collection-modal-backdrop'), false);
    assert.deepEqual(await names(page), ['Demo', 'Mi API']);

    await page.dblclick('.api-collection:nth-child(2) .api-collection-name');
    assert.equal(await page.textContent('#api-collection-modal-title'), 'Editar Colección');
    assert.equal(await page.inputValue('#api-collection-name'), 'Mi API');
    assert.equal(await page.inputValue('#api-collection-description'), 'pruebas ');
    await page.fill('#api-collection-name', 'Otra API');
    await page.press('#api-collection-name', 'Control+Enter');
    assert.deepEqual(await names(page), ['Demo', 'Otra API']);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tulvar_api_client_collections_v2')));
    assert.deepEqual(stored.map((c) => [c.name, c.description, c.items.length]), [['Demo', '', 1], ['Otra API', 'pruebas ', 0]]);

    // A click on the backdrop closes without saving.
    await page.click('#api-add-collection');
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#api-collection-modal-backdrop'), false);
    assert.equal((await names(page)).length, 2);
  });

  test('collapsing hides the requests and is stored', async () => {
    await page.click('.api-collection:nth-child(1) .api-collapse-btn');
    assert.equal(await page.textContent('.api-collection:nth-child(1) .api-collapse-btn'), '▶');
    assert.equal(await page.isVisible('.api-collection:nth-child(1) .api-tree-item'), false);
    const id = await page.getAttribute('.api-collection:nth-child(1)', 'data-collection-id');
    const states = JSON.parse(await page.evaluate(() => localStorage.getItem('tulvar_api_collections_state')));
    assert.deepEqual(states[id], { collapsed: true });
    await page.click('.api-collection:nth-child(1) .api-collapse-btn');
    assert.equal(await page.textContent('.api-collection:nth-child(1) .api-collapse-btn'), '▼');
    assert.equal(await page.isVisible('.api-collection:nth-child(1) .api-tree-item'), true);
  });

  test('request menu: clone, rename and delete', async () => {
    await menu(page, '.api-tree-item >> nth=0', 'api-context-menu', 'Clone');
    assert.deepEqual(await items(page), ['Ejemplo GET', 'Ejemplo GET (copy)']);
    assert.deepEqual(await tabs(page), ['Ejemplo GET'], 'a clone opens no tab');

    await page.click('.api-tree-item >> nth=1');
    assert.deepEqual(await tabs(page), ['Ejemplo GET', 'Ejemplo GET (copy)']);
    await menu(page, '.api-tree-item >> nth=1', 'api-context-menu', 'Rename');
    assert.equal(await page.inputValue('#api-rename-endpoint-input'), 'Ejemplo GET (copy)');
    assert.equal(await page.evaluate(() => {
      const input = document.querySelector('#api-rename-endpoint-input');
      return input.value.slice(input.selectionStart, input.selectionEnd);
    }), 'Ejemplo GET (copy)', 'the name is selected');
    await page.keyboard.type(' ');
    await page.keyboard.press('Enter');
    assert.deepEqual(alerts.splice(0), ['El nombre no puede estar vacío']);
    await page.fill('#api-rename-endpoint-input', '  Segundo  ');
    await page.keyboard.press('Enter');
    assert.deepEqual(await items(page), ['Ejemplo GET', 'Segundo']);
    assert.deepEqual(await tabs(page), ['Ejemplo GET', 'Segundo']);

    await menu(page, '.api-tree-item >> nth=1', 'api-context-menu', 'Delete');
    assert.equal(await page.textContent('#api-delete-endpoint-name'), 'Segundo');
    await page.click('#api-delete-endpoint-modal-backdrop button:text-is("Eliminar")');
    assert.deepEqual(await items(page), ['Ejemplo GET']);
    assert.deepEqual(await tabs(page), ['Ejemplo GET'], 'the deleted request\'s tab is closed');
    assert.equal(await page.textContent('.api-tab.active .api-tab-name'), 'Ejemplo GET');
  });

  test('dragging a collection onto another reorders the list', async () => {
    assert.deepEqual(await names(page), ['Demo', 'Otra API']);
    // Into the lower half of Demo: after it (no change); then into the upper half: before it.
    await page.dragAndDrop('.api-collection:nth-child(2)', '.api-collection:nth-child(1)', { targetPosition: { x: 40, y: 4 } });
    assert.deepEqual(await names(page), ['Otra API', 'Demo']);
    const box = await page.locator('.api-collection:nth-child(2)').boundingBox();
    await page.dragAndDrop('.api-collection:nth-child(1)', '.api-collection:nth-child(2)', { targetPosition: { x: 40, y: box.height - 4 } });
    assert.deepEqual(await names(page), ['Demo', 'Otra API']);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tulvar_api_client_collections_v2')));
    assert.deepEqual(stored.map((c) => c.name), ['Demo', 'Otra API']);
    assert.equal(await page.$$eval('.api-collection.dragging, .drop-before, .drop-after', (els) => els.length), 0);
  });

  test('saving a background tab from its menu sends its own body, not the editor\'s', async () => {
    // Request A with a stored body (the method change stores and clears the dirty flag).
    await page.selectOption('#api-ep-body-mode', 'text');
    await typeBody(page, 'cuerpo A');
    await page.selectOption('#api-ep-method', 'POST');
    // Request B, open and active, with other text in the editor.
    await menu(page, '.api-collection:nth-child(1) .api-collection-header', 'api-collection-context-menu', '+ Nueva Request');
    await page.waitForFunction(() => document.querySelector('.api-tab.active .api-tab-name')?.textContent === 'Nuevo request');
    await page.selectOption('#api-ep-body-mode', 'text');
    await typeBody(page, 'cuerpo B');

    await menu(page, '.api-tab >> nth=0', 'api-tab-context-menu', 'Guardar');
    await page.waitForSelector('.api-toast-success');
    const file = JSON.parse(await readFile(join(session.home, '.local', 'share', 'tulvar', 'collections.json'), 'utf8'));
    assert.equal(file[0].items.length, 1);
    assert.equal(file[0].items[0].name, 'Ejemplo GET');
    assert.equal(file[0].items[0].method, 'POST');
    assert.equal(file[0].items[0].bodyText, 'cuerpo A');
    assert.equal(await page.evaluate(() => document.querySelector('.api-body-editor .CodeMirror').CodeMirror.getValue()), 'cuerpo B');
  });

  test('save all asks while a tab is dirty, then writes every collection', async () => {
    await typeBody(page, ' más');
    assert.ok(await page.$('.api-tab.active .api-tab-dirty'));
    await page.click('#api-export-all');
    await page.waitForSelector('#dialog-backdrop.open');
    assert.equal(await page.textContent('#dialog-title'), 'Cambios sin guardar');
    await page.click('#dialog-backdrop button:text-is("Cancelar")');
    await page.waitForSelector('.api-toast-error >> text=Exportación cancelada');

    await page.click('#api-export-all');
    await page.click('#dialog-backdrop button:text-is("Guardar")');
    await page.waitForSelector('.api-toast-success >> text=Collections guardadas en servidor');
    const file = JSON.parse(await readFile(join(session.home, '.local', 'share', 'tulvar', 'collections.json'), 'utf8'));
    assert.deepEqual(file.map((c) => [c.name, c.items.map((i) => i.name)]), [['Demo', ['Ejemplo GET', 'Nuevo request']], ['Otra API', []]]);
    assert.equal(file[0].items[1].bodyText, 'cuerpo B más');
    assert.ok(await page.$('.api-tab.active .api-tab-dirty'), 'dirty flags stay as they are');
  });

  test('deleting a collection asks, then drops it and its tabs', async () => {
    await menu(page, '.api-collection:nth-child(1) .api-collection-header', 'api-collection-context-menu', 'Eliminar');
    assert.deepEqual(alerts.splice(0), ['¿Estás seguro de que deseas eliminar esta colección?']);
    assert.deepEqual(await names(page), ['Otra API']);
    assert.deepEqual(await tabs(page), []);
    assert.equal(await page.inputValue('#api-ep-url'), '');
    assert.equal(await page.isDisabled('#api-send'), true);
    // Ctrl+S with no tab says so.
    await page.click('.api-sidebar');
    await page.keyboard.press('Control+s');
    await page.waitForSelector('.api-toast-error >> text=No hay pestaña activa');
  });
});
