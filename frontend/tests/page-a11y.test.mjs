// Accessibility of the rest of the page in both themes: the canvas with a node of every kind and
// its menus, every node kind's dialog, the API client (tree, tabs, editor, response, menus and
// dialogs), the configuration view and the terminal. axe-core finds no serious or critical
// violation; and the menus, the node dialog and the API client's tree answer the keyboard with a
// visible focus.

import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './harness.mjs';
import { violations } from './axe.mjs';
import { everyKindFlow, loadFlow, loopFlow } from './builder-helpers.mjs';
import { SAMPLE_OUTCOMES, SAMPLE_TALLIES, addRowOfEveryTarget, answerChecks } from './checks-helpers.mjs';

const TIMEOUT = { timeout: 300_000 };

// Whether the focused element shows a focus mark a user can see: an outline or a box shadow. A
// code editor's input is left out: the editor shows its own cursor.
function focusShown(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body || element.closest('.CodeMirror')) return null;
    const style = getComputedStyle(element);
    const outlined = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
    const name = `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}.${element.classList[0] || ''}`;
    return { id: element.id, name, shown: outlined || style.boxShadow !== 'none' };
  });
}

describe('page accessibility', TIMEOUT, () => {
  // The answers about checks come as the backend's contract shapes them.
  const suite = pageSuite({
    target: true,
    language: 'es',
    prepare: (page) => answerChecks(page, { outcomes: SAMPLE_OUTCOMES, tallies: SAMPLE_TALLIES }),
  });
  before(async () => {
    await loadFlow(suite.session, suite.scratch.dir, everyKindFlow(`${suite.target.url}/call`, 'Accesible'));
  });

  for (const theme of ['dark', 'light']) {
    test(`canvas, node dialogs, API client, configuration and terminal in the ${theme} theme`, async () => {
      const { page, target } = suite;
      if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-toggle');
      const found = {};
      await page.click('.app-main-tab[data-view="builder"]');
      found.canvas = await violations(page, '#view-builder');
      await page.click('#canvas .node[data-id="t"] .node-header', { button: 'right' });
      found.nodeMenu = await violations(page, '#context-menu');
      await page.keyboard.press('Escape');
      for (const { id, type } of everyKindFlow('').nodes) {
        await page.dblclick(`#canvas .node[data-id="${id}"] .node-header`);
        await page.waitForSelector('#node-modal-backdrop.open');
        found[`dialog ${type}`] = await violations(page, '#node-modal-backdrop');
        if (type === 'EndPoint') {
          await page.click('.ep-tab-btn[data-tab="ep-checks-panel"]');
          await addRowOfEveryTarget(page, '#ep-checks-panel', '#ep-checks-add');
          found['dialog EndPoint checks'] = await violations(page, '#node-modal-backdrop');
        }
        if (type === 'ForNode') {
          // Each load mode with its own fields; the rate one with a stage row and the empty table.
          await page.selectOption('#for-load-mode', 'workers');
          found['dialog ForNode workers'] = await violations(page, '#for-load-block');
          await page.selectOption('#for-load-mode', 'rate');
          found['dialog ForNode rate'] = await violations(page, '#for-load-block');
          await page.click('#for-load-add-stage');
          found['dialog ForNode rate stages'] = await violations(page, '#for-load-block');
        }
        await page.click('#node-modal-cancel');
      }
      await page.click('#btn-terminal');
      found.terminal = await violations(page, '#terminal-modal-backdrop');
      await page.click('#terminal-modal-close');
      // A run with checks in a tab of its own: the terminal with its checks and timing panels.
      await page.click('#add-tab');
      const loop = loopFlow(`Checks ${theme}`, { count: 2, url: `${target.url}/call`, measureTimes: true });
      loop.nodes.find((n) => n.id === 'call').config.checks = [{ enabled: true, target: 'status', name: '', op: 'eq', value: '200' }];
      // Under a load slow enough for the progress polls to see it, so that the timing panel holds
      // its charts.
      loop.nodes.find((n) => n.id === 'loop').config.load = { mode: 'rate', rate: 2 };
      await loadFlow(suite.session, suite.scratch.dir, loop, `checks-${theme}.tulvar`);
      await page.click('#btn-run');
      await page.waitForSelector('#terminal-modal-backdrop.open #terminal-checks:not([hidden])');
      await page.waitForSelector('.terminal-timing-load .load-chart canvas');
      found.terminalChecks = await violations(page, '#terminal-modal-backdrop');
      await page.click('#terminal-modal-close');
      await page.click('.tab >> nth=0');

      await page.click('.app-main-tab[data-view="api"]');
      await page.waitForSelector('.api-tree-item');
      await page.fill('#api-ep-url', `${target.url}/call`);
      await page.click('#api-send');
      await page.waitForSelector('.api-response-status-success');
      found.api = await violations(page, '#view-api');
      await page.click('.ep-tab-btn[data-tab="api-ep-checks"]');
      if (theme === 'dark') await addRowOfEveryTarget(page, '#api-ep-checks', '#api-checks-add');
      await page.click('#api-send');
      await page.waitForSelector('.api-response-tabs:not([hidden])');
      await page.click('.api-response-tab[data-panel="api-response-checks"]');
      found.apiChecks = await violations(page, '#view-api');
      await page.click('.api-response-tab[data-panel="api-response-body"]');
      for (const tab of ['api-ep-params', 'api-ep-headers', 'api-ep-auth']) {
        await page.click(`.ep-tab-btn[data-tab="${tab}"]`);
        found[tab] = await violations(page, `#${tab}`);
      }
      await page.click('.ep-tab-btn[data-tab="api-ep-body"]');
      // The names offered after "{{", and the hover text of a reference.
      await page.fill('#api-ep-url', `${target.url}/{{$guid}}/`);
      await page.focus('#api-ep-url');
      await page.keyboard.press('End');
      await page.keyboard.type('{{');
      await page.waitForSelector('#var-hints:not([hidden])');
      found.variableNames = await violations(page, '#var-hints');
      await page.keyboard.press('Escape');
      const mark = await page.locator('#api-editor .var-mark').boundingBox();
      await page.mouse.move(mark.x + mark.width / 2, mark.y + mark.height / 2);
      await page.waitForSelector('#var-tooltip:not([hidden])');
      found.variableHover = await violations(page, '#var-tooltip');
      await page.mouse.move(0, 0);
      for (const [selector, menu] of [['.api-collection-header', '#api-collection-context-menu'], ['.api-tree-item', '#api-context-menu'],
        ['.api-tab.active', '#api-tab-context-menu']]) {
        await page.click(selector, { button: 'right' });
        found[menu] = await violations(page, menu);
        await page.keyboard.press('Escape');
      }
      await page.click('#api-add-collection');
      found.collectionDialog = await violations(page, '#api-collection-modal-backdrop');
      await page.keyboard.press('Escape');
      await page.click('.api-tree-item', { button: 'right' });
      await page.click('#api-context-menu .api-menu-item:nth-child(2)');
      found.renameDialog = await violations(page, '#api-rename-endpoint-modal-backdrop');
      await page.keyboard.press('Escape');
      await page.click('.api-tree-item', { button: 'right' });
      await page.click('#api-context-menu .api-menu-item:nth-child(3)');
      found.deleteDialog = await violations(page, '#api-delete-endpoint-modal-backdrop');
      await page.keyboard.press('Escape');

      await page.click('.app-main-tab[data-view="configuration"]');
      await page.waitForSelector('#config-language');
      if (await page.$$eval('#config-env-edited option[value="dev"]', (options) => options.length) === 0) {
        await page.fill('#config-env-name', 'dev');
        await page.click('#config-env-add');
        await page.fill('#config-env-var-key', 'TOKEN');
        await page.click('#config-env-var-add');
      }
      found.configuration = await violations(page, '#view-configuration');
      await page.click('.app-main-tab[data-view="builder"]');

      const clean = Object.fromEntries(Object.keys(found).map((name) => [name, []]));
      assert.deepEqual(found, clean);
    });
  }

  test('menus, the node dialog and the request tree answer the keyboard with a visible focus', async () => {
    const { page } = suite;
    await page.click('.app-main-tab[data-view="builder"]');
    // Nodes are reached with Tab and show it. Their menu opens on the first item; arrows, Home and
    // End move (with a visible focus), Escape closes it.
    await page.focus('#canvas .node[data-id="r"]');
    await page.keyboard.press('Tab');
    assert.equal((await focusShown(page)).shown, true, 'a node reached with Tab');
    await page.click('#canvas .node[data-id="t"] .node-header', { button: 'right' });
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Editar nodo');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Clonar selección');
    assert.equal((await focusShown(page)).shown, true, 'a menu item reached with the arrows');
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Eliminar selección');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Editar nodo');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#context-menu'), true);

    // Enter on a focused node opens its dialog; every control of it is reached with Tab, each
    // with a visible focus, and "Cerrar" closes it.
    await page.focus('#canvas .node[data-id="ep"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#node-modal-backdrop.open');
    const unmarked = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const focus = await focusShown(page);
      if (focus && !focus.shown) unmarked.push(focus.name);
      if (focus?.id === 'node-modal-save') break;
    }
    assert.deepEqual(unmarked, []);
    await page.click('#node-modal-cancel');

    // The request tree: a request row is reached with Tab and opens with Enter; Shift+F10 opens
    // its menu.
    await page.click('.app-main-tab[data-view="api"]');
    await page.focus('.api-collapse-btn');
    await page.keyboard.press('Tab');
    assert.equal((await focusShown(page)).shown, true, 'a request reached with Tab');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.api-tab.active');
    await page.focus('.api-tree-item');
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('#api-context-menu:not([hidden])');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#api-context-menu') !== null), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('api-tree-item')), true, 'the focus is back');
    await page.click('.app-main-tab[data-view="builder"]');
  });
});
