// The builder's tabs in Chromium against serve mode: naming, closing with confirmation, switching
// with each tab's own content, the confirmation dialog's keys, the tab menu and the project dialog.
// A tab's content is read back the way a user would: "Exportar Builder", then the package opened.

import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSession } from './harness.mjs';
import { edge, exportCurrentTab, loadFlow, node, scratchFolder, tabLabels } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 180_000 };

const alpha = {
  name: 'Alpha',
  description: 'first',
  nodes: [
    node('a-start', 'Start', { x: 30, y: 80, config: { payload: '{"n":1}' } }),
    node('a-t', 'Transform', { x: 300, y: 80, config: { mappings: [{ sourceNodeId: 'a-start', input: 'n', output: 'm' }] } }),
    node('a-end', 'End', { x: 600, y: 80 }),
  ],
  edges: [edge('a-e1', 'a-start', 'a-t'), edge('a-e2', 'a-t', 'a-end')],
};
const beta = {
  name: 'Beta',
  description: 'second',
  nodes: [node('b-start', 'Start', { config: { payload: 'b' } }), node('b-end', 'End')],
  edges: [edge('b-e1', 'b-start', 'b-end')],
};

const ids = (doc) => doc.nodes.map((n) => n.id);

async function closeMark(page, label) {
  await page.click(`.tab:has(.tab-label:text-is("${label}")) .tab-close`);
  await page.waitForSelector('#dialog-backdrop.open');
  return page.evaluate(() => ({
    title: document.getElementById('dialog-title').textContent,
    message: document.getElementById('dialog-message').textContent,
    confirm: document.getElementById('dialog-confirm').textContent,
    cancel: document.getElementById('dialog-cancel').textContent,
    danger: document.getElementById('dialog-confirm').classList.contains('btn-danger'),
  }));
}

async function answer(page, how) {
  if (how === 'confirm') await page.click('#dialog-confirm');
  else if (how === 'cancel') await page.click('#dialog-cancel');
  else if (how === 'backdrop') await page.mouse.click(5, 5);
  else await page.keyboard.press(how);
  await page.waitForSelector('#dialog-backdrop', { state: 'hidden' });
}

describe('builder tabs', TIMEOUT, () => {
  let session;
  let scratch;
  before(async () => {
    session = await openSession({ language: 'es' });
    scratch = await scratchFolder();
  });
  after(async () => {
    if (session) await session.close();
    if (scratch) await scratch.cleanup();
  });
  beforeEach(async () => {
    await session.reload();
    await session.page.waitForSelector('.tab.active');
  });

  test('the first tab holds Start and End; a new tab is named after the count, also after closing a middle one', async () => {
    const { page } = session;
    const first = await exportCurrentTab(session);
    assert.equal(first.fileName, 'proyecto-1.tulvar');
    assert.deepEqual(
      first.doc.nodes.map(({ type, name, x, y, config }) => ({ type, name, x: x > 0 ? 'x' : x, y: y > 80 ? 'below' : y, config })),
      [{ type: 'Start', name: 'Start', x: 'x', y: 80, config: { payload: '' } }, { type: 'End', name: 'End', x: 'x', y: 'below', config: {} }],
    );
    assert.deepEqual([first.doc.name, first.doc.description, first.doc.edges], ['Proyecto 1', 'Configura tu flujo visual de servicio.', []]);

    await page.click('#add-tab');
    await page.click('#add-tab');
    assert.deepEqual(await tabLabels(page), ['Proyecto 1', 'Proyecto 2', 'Proyecto 3']);
    assert.equal(await page.textContent('.tab.active .tab-label'), 'Proyecto 3');

    const dialog = await closeMark(page, 'Proyecto 2');
    assert.deepEqual(dialog, {
      title: 'Eliminar pestaña',
      message: '¿Eliminar la pestaña "Proyecto 2" y todo su flujo?\nEsta acción no se puede deshacer.',
      confirm: 'Eliminar',
      cancel: 'Cancelar',
      danger: true,
    });
    await answer(page, 'confirm');
    assert.deepEqual(await tabLabels(page), ['Proyecto 1', 'Proyecto 3']);
    // Closing a tab that is not current leaves the current one alone.
    assert.equal(await page.textContent('.tab.active .tab-label'), 'Proyecto 3');
    await page.click('#add-tab');
    assert.deepEqual(await tabLabels(page), ['Proyecto 1', 'Proyecto 3', 'Proyecto 3']);
  });

  test('closing the current tab makes the first remaining tab current with its own content', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, alpha, 'alpha.tulvar');
    await page.click('#add-tab');
    await loadFlow(session, scratch.dir, beta, 'beta.tulvar');
    await page.click('#add-tab');
    const third = (await exportCurrentTab(session)).doc;

    await page.click('.tab:has(.tab-label:text-is("Beta"))');
    assert.deepEqual(ids((await exportCurrentTab(session)).doc), ids(beta));
    await closeMark(page, 'Beta');
    await answer(page, 'confirm');

    assert.deepEqual(await tabLabels(page), ['Alpha', 'Proyecto 3']);
    assert.equal(await page.textContent('.tab.active .tab-label'), 'Alpha');
    const current = (await exportCurrentTab(session)).doc;
    assert.deepEqual([current.name, current.description], ['Alpha', 'first']);
    assert.deepEqual(current.nodes.map(({ id, type, name, x, y, config }) => ({ id, type, name, x, y, config })),
      alpha.nodes.map(({ id, type, name, x, y, config }) => ({ id, type, name, x, y, config })));
    assert.deepEqual(current.edges, alpha.edges);

    await page.click('.tab:has(.tab-label:text-is("Proyecto 3"))');
    const other = (await exportCurrentTab(session)).doc;
    assert.deepEqual(ids(other), ids(third));
    for (const doc of [current, other]) {
      for (const id of ids(beta)) assert.ok(!ids(doc).includes(id), `${id} of the closed tab is gone`);
    }
  });

  test('closing the only tab: cancelling in any way changes nothing, confirming resets it', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, alpha, 'alpha.tulvar');
    for (const how of ['cancel', 'Escape', 'backdrop']) {
      const dialog = await closeMark(page, 'Alpha');
      assert.deepEqual(dialog, {
        title: 'Reiniciar proyecto',
        message: '"Alpha" es el único flujo abierto.\n¿Quieres vaciarlo y reiniciar desde Start/End?',
        confirm: 'Reiniciar',
        cancel: 'Cancelar',
        danger: true,
      }, how);
      await answer(page, how);
      assert.deepEqual(await tabLabels(page), ['Alpha'], how);
      assert.deepEqual(ids((await exportCurrentTab(session)).doc), ids(alpha), how);
    }
    assert.equal(await page.$eval('#dialog-confirm', (b) => b.classList.contains('btn-danger')), false);

    await closeMark(page, 'Alpha');
    await answer(page, 'confirm');
    assert.deepEqual(await tabLabels(page), ['Proyecto 1']);
    const reset = (await exportCurrentTab(session)).doc;
    assert.deepEqual([reset.name, reset.nodes.map((n) => n.type), reset.edges], ['Proyecto 1', ['Start', 'End'], []]);
    assert.deepEqual([reset.nodes[0].x, reset.nodes[0].y], [30, 80]);
    for (const id of ids(alpha)) assert.ok(!ids(reset).includes(id));
  });

  test('the keyboard: Delete on a tab asks to close it, Enter confirms, Escape cancels', async () => {
    const { page } = session;
    await page.click('#add-tab');
    await page.focus('.tab:has(.tab-label:text-is("Proyecto 2"))');
    await page.keyboard.press('Delete');
    await page.waitForSelector('#dialog-backdrop.open');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dialog-confirm');
    await answer(page, 'Escape');
    assert.deepEqual(await tabLabels(page), ['Proyecto 1', 'Proyecto 2']);
    await page.focus('.tab:has(.tab-label:text-is("Proyecto 2"))');
    await page.keyboard.press('Delete');
    await page.waitForSelector('#dialog-backdrop.open');
    await answer(page, 'Enter');
    assert.deepEqual(await tabLabels(page), ['Proyecto 1']);
  });

  test('tab menu "Editar proyecto" opens the project dialog of that tab; saving names the tab and the export', async () => {
    const { page } = session;
    await page.click('#add-tab');
    await page.click('.tab:has(.tab-label:text-is("Proyecto 1"))', { button: 'right' });
    await page.waitForSelector('#context-menu[data-menu="tab"]:visible');
    assert.equal(await page.textContent('#context-menu .context-menu-label'), 'Proyecto 1');
    await page.click('#context-menu button:text-is("Editar proyecto")');
    await page.waitForSelector('#builder-modal-backdrop.open');
    assert.equal(await page.isVisible('#context-menu'), false);
    assert.equal(await page.textContent('.tab.active .tab-label'), 'Proyecto 1');
    assert.equal(await page.inputValue('#builder-name'), 'Proyecto 1');
    assert.equal(await page.inputValue('#builder-description'), 'Configura tu flujo visual de servicio.');

    // Only the buttons close the dialog.
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#builder-modal-backdrop'), true);

    await page.fill('#builder-name', '  Mi API <v2>  ');
    await page.fill('#builder-description', '  pagos  ');
    await page.click('#builder-modal-save');
    assert.equal(await page.isVisible('#builder-modal-backdrop'), false);
    assert.deepEqual(await tabLabels(page), ['Mi API <v2>', 'Proyecto 2']);
    const saved = await exportCurrentTab(session);
    assert.deepEqual([saved.fileName, saved.doc.name, saved.doc.description], ['mi-api-v2-.tulvar', 'Mi API <v2>', 'pagos']);

    // The name survives a switch away and back; cancelling keeps it; an empty name has a stand-in.
    await page.click('.tab:has(.tab-label:text-is("Proyecto 2"))');
    await page.click('.tab:has(.tab-label:text-is("Mi API <v2>"))');
    await page.click('#btn-builder-config');
    assert.equal(await page.inputValue('#builder-name'), 'Mi API <v2>');
    await page.fill('#builder-name', 'otro');
    await page.click('#builder-modal-cancel');
    assert.deepEqual(await tabLabels(page), ['Mi API <v2>', 'Proyecto 2']);
    await page.click('#btn-builder-config');
    await page.fill('#builder-name', '   ');
    await page.click('#builder-modal-save');
    assert.deepEqual(await tabLabels(page), ['Proyecto sin nombre', 'Proyecto 2']);
  });
});
