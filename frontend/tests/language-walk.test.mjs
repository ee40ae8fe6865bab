// The whole page in English and in Portuguese: the language is chosen in the configuration view,
// as a user does, and then every view, every node kind's dialog, every menu, confirmation, dialog,
// toast and alert is opened; none of them may show a text that is not that language's own
// (user data, node names, numbers, code and the backend's answers aside).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dictionaries } from '../src/i18n/index.js';
import { openSession, startTargetServer } from './harness.mjs';
import { everyKindFlow, loadFlow, loopFlow, scratchFolder } from './builder-helpers.mjs';
import { DATA_SELECTORS, collectVisibleTexts, strayTexts } from './language-walk.mjs';
import { SAMPLE_OUTCOMES, SAMPLE_TALLIES, addRowOfEveryTarget, answerChecks } from './checks-helpers.mjs';

const TIMEOUT = { timeout: 300_000 };

// What the test itself puts into the page: the flow's names and ids, typed names, the target.
const DATA = ['Walk', 'Start', 'Router', 'Transform', 'End', 'Parallel', 'EndParallel', 'ForNode', 'EndForNode', 'WritePython',
  'EndPoint', 'JSON', 'XML', 'SPARQL', 'config.k', 'config.KEY', 'Start.response.foo', 'target.foo', 'limit', 'calc.py',
  'scripts/calculo.py', 'main', 'etl', '/opt/etl', 'TOKEN', 'abc', 'Mi colección', 'dev', 'HOST', 'TOKEN = abc'];

for (const language of ['en', 'pt']) {
  describe(`the page in ${language}`, TIMEOUT, () => {
    let session;
    let scratch;
    let target;
    const dictionary = dictionaries[language];
    const t = (key) => dictionary[key];
    const alerts = [];
    const found = [];
    // Alerts come from the page's own script: awaited on this side, as they are recorded here.
    async function alertsReach(count) {
      while (alerts.length < count) await new Promise((resolve) => { setTimeout(resolve, 20); });
    }

    // Every visible text under `selector` goes into the record, under the step's name.
    async function look(step, selector) {
      const texts = await session.page.evaluate(collectVisibleTexts, { selector, dataSelectors: DATA_SELECTORS });
      assert.ok(texts.length > 0, `${step}: nothing visible under ${selector}`);
      for (const text of texts) found.push({ ...text, where: `${step} ${text.where}` });
    }

    before(async () => {
      target = await startTargetServer((req, res) => {
        // The loop's calls take a while, so that the progress line can be seen.
        const delay = req.url.startsWith('/slow') ? 700 : 0;
        setTimeout(() => {
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end('{"ok":true}');
        }, delay);
      });
      scratch = await scratchFolder();
      // The answers about checks come as the backend's contract shapes them.
      session = await openSession({
        allowErrors: [/Failed to load resource/],
        prepare: (page) => answerChecks(page, { outcomes: SAMPLE_OUTCOMES, tallies: SAMPLE_TALLIES, progress: { checksPassed: 1, checksFailed: 1 } }),
      });
      session.page.on('dialog', async (dialog) => {
        alerts.push({ text: dialog.message().replace(/\s+/g, ' ').trim(), where: `alert (${dialog.type()})` });
        await dialog.dismiss();
      });
    });
    after(async () => {
      if (session) await session.close();
      if (scratch) await scratch.cleanup();
      if (target) await target.close();
    });

    test('every view, dialog, menu, confirmation, toast and alert speaks it', async () => {
      const { page } = session;
      // Chosen by the user in the configuration view: the views already drawn must follow.
      await page.click('.app-main-tab[data-view="configuration"]');
      await page.waitForSelector('#config-language');
      await page.selectOption('#config-language', language);
      await page.waitForFunction((code) => document.documentElement.lang === code, language);
      await look('configuration', '#view-configuration');
      await page.fill('#config-python-path-key', 'etl');
      await page.fill('#config-python-path-value', '/opt/etl');
      await page.click('#config-add-python-path');
      await page.fill('#config-global-key', 'TOKEN');
      await page.fill('#config-global-value', 'abc');
      await page.click('#config-add-global');
      await page.fill('#config-env-name', 'dev');
      await page.click('#config-env-add');
      await page.fill('#config-env-var-key', 'HOST');
      await page.fill('#config-env-var-value', 'abc');
      await page.click('#config-env-var-add');
      await look('configuration with rows', '#view-configuration');
      await page.fill('#config-env-name', 'dev');
      await page.click('#config-env-add');
      await look('environment refused', '#config-env-status');
      await page.click('#config-env-delete');
      await page.waitForSelector('#dialog-backdrop.open');
      await look('environment delete confirmation', '#dialog-backdrop');
      await page.click('#dialog-cancel');
      // Saved (the backend's answer is its own text, not looked at), then read back: the page
      // keeps the language, and the reload's toast speaks it.
      await page.click('#config-save-all');
      await page.waitForSelector('#config-toast');
      await page.waitForSelector('#config-toast', { state: 'detached' });
      await page.click('#config-reset-all');
      await page.waitForSelector('#config-toast');
      await look('configuration toast', '#config-toast');

      // The builder, with a node of every kind.
      await page.click('.app-main-tab[data-view="builder"]');
      await loadFlow(session, scratch.dir, { ...everyKindFlow(`${target.url}/call`), language });
      await look('header', 'header');
      await look('builder', '#view-builder');

      for (const { id, type } of everyKindFlow('').nodes) {
        await page.dblclick(`#canvas .node[data-id="${id}"] .node-header`);
        await page.waitForSelector('#node-modal-backdrop.open');
        await look(`dialog of ${type}`, '#node-modal-backdrop');
        if (type === 'EndPoint') {
          for (const mode of ['urlencoded', 'formdata', 'binary', 'none']) {
            await page.selectOption('#ep-body-mode', mode);
            await look(`EndPoint body ${mode}`, '#ep-body-panel');
          }
          for (const tab of ['ep-params-panel', 'ep-headers-panel', 'ep-auth-panel']) {
            await page.click(`.ep-tab-btn[data-tab="${tab}"]`);
            await look(`EndPoint ${tab}`, `#${tab}`);
          }
          for (const auth of ['bearer', 'apikey']) {
            await page.selectOption('#ep-auth-type', auth);
            await look(`EndPoint auth ${auth}`, '#ep-auth-panel');
          }
          await page.click('.ep-tab-btn[data-tab="ep-checks-panel"]');
          await look('EndPoint without checks', '#ep-checks-panel');
          await addRowOfEveryTarget(page, '#ep-checks-panel', '#ep-checks-add');
          await look('EndPoint checks', '#ep-checks-panel');
        }
        if (type === 'ForNode') {
          for (const mode of ['workers', 'rate']) {
            await page.selectOption('#for-load-mode', mode);
            await look(`ForNode load ${mode}`, '#for-load-block');
          }
          await page.click('#for-load-add-stage');
          await look('ForNode load stages', '#for-load-block');
        }
        if (type === 'Start') {
          await page.click('#payload-validate');
          await look('Start validated', '#payload-status');
        }
        if (type === 'WritePython') {
          await page.click('#writepy-check');
          await look('WritePython checked', '#writepy-status');
        }
        await page.click('#node-modal-cancel');
        await page.waitForSelector('#node-modal-backdrop', { state: 'hidden' });
      }

      // Canvas menus: a node, the selection with Start, an edge.
      await page.click('#canvas .node[data-id="t"] .node-header', { button: 'right' });
      await look('node menu', '#context-menu');
      await page.keyboard.press('Escape');
      await page.click('#canvas .node[data-id="s"] .node-header');
      await page.click('#canvas .node[data-id="t"] .node-header', { modifiers: ['Control'] });
      await page.click('#canvas .node[data-id="t"] .node-header', { button: 'right' });
      await look('selection menu', '#context-menu');
      await page.keyboard.press('Escape');
      await page.click('.edge-hit[data-edge-id="1"]', { button: 'right', force: true });
      await page.waitForSelector('#context-menu:not([hidden])');
      await look('edge menu', '#context-menu');
      await page.keyboard.press('Escape');

      // Tabs: the tab menu, the project dialog, the confirmations of closing.
      await page.click('.tab.active', { button: 'right' });
      await look('tab menu', '#context-menu');
      await page.keyboard.press('Escape');
      await page.click('#btn-builder-config');
      await look('project dialog', '#builder-modal-backdrop');
      await page.click('#builder-modal-cancel');
      await page.click('.tab.active .tab-close');
      await page.waitForSelector('#dialog-backdrop.open');
      await look('reset confirmation', '#dialog-backdrop');
      await page.click('#dialog-cancel');
      await page.click('#add-tab');
      await page.click('.tab.active .tab-close');
      await page.waitForSelector('#dialog-backdrop.open');
      await look('close confirmation', '#dialog-backdrop');
      await page.click('#dialog-cancel');

      // The terminal before a run, its download dialog, and an import the page refuses.
      await page.click('#btn-terminal');
      await page.waitForSelector('#terminal-modal-backdrop.open');
      await look('terminal, no run', '#terminal-modal-backdrop');
      assert.equal(await page.evaluate(() => document.querySelector('#terminal-editor .CodeMirror').CodeMirror.getValue()), t('terminal.runHint'));
      await page.click('#terminal-validate');
      await look('terminal validate', '#terminal-message');
      await page.click('#terminal-download');
      await look('download dialog', '#download-modal-backdrop');
      await page.click('#download-modal-cancel');
      await page.click('#terminal-modal-close');
      const notPackage = join(scratch.dir, 'flow.json');
      await writeFile(notPackage, '{}');
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btn-import')]);
      await chooser.setFiles(notPackage);
      await alertsReach(1);

      // A run: the progress line while it lasts, then the result and the terminal's checks.
      await page.click('.tab.active');
      const loop = loopFlow('Loop', { count: 3, url: `${target.url}/slow`, language });
      loop.nodes.find((n) => n.id === 'call').config.checks = [{ enabled: true, target: 'status', name: '', op: 'eq', value: '200' }];
      // Under a load of one worker, so that its charts show too.
      loop.nodes.find((n) => n.id === 'loop').config.load = { mode: 'workers', workers: 1 };
      await loadFlow(session, scratch.dir, loop, 'loop.tulvar');
      await page.click('#btn-run');
      await page.click('#btn-terminal');
      await page.waitForSelector('#terminal-progress:not([hidden]) .terminal-progress-checks:not([hidden]) .terminal-progress-value');
      await look('builder while running', '.workspace-toolbar');
      await look('progress line', '#terminal-progress');
      await page.waitForSelector('#terminal-load-live:not([hidden]) .load-chart');
      await look('live load charts', '#terminal-load-live');
      await page.waitForSelector('#terminal-status.success');
      await page.waitForSelector('#terminal-checks:not([hidden])');
      await page.waitForSelector('.terminal-timing-load .load-chart');
      await look('terminal with a result', '#terminal-modal-backdrop');
      await page.click('#terminal-format');
      await look('terminal format', '#terminal-message');
      await page.click('#terminal-modal-close');

      // The API client: tree, tabs, editor, response, menus, dialogs, confirmations, toasts.
      await page.click('.app-main-tab[data-view="api"]');
      await page.waitForSelector('.api-tree-item');
      await look('API client', '#view-api');
      for (const tab of ['api-ep-params', 'api-ep-headers', 'api-ep-auth']) {
        await page.click(`.ep-tab-btn[data-tab="${tab}"]`);
        if (tab !== 'api-ep-auth') await page.click(`#${tab} .api-kv-add`);
        await look(`API ${tab}`, `#${tab}`);
      }
      for (const auth of ['basic', 'bearer', 'apikey']) {
        await page.selectOption('#api-auth-type', auth);
        await look(`API auth ${auth}`, '#api-ep-auth');
      }
      await page.click('.ep-tab-btn[data-tab="api-ep-checks"]');
      await look('API without checks', '#api-ep-checks');
      await addRowOfEveryTarget(page, '#api-ep-checks', '#api-checks-add');
      await look('API checks', '#api-ep-checks');
      await page.click('.ep-tab-btn[data-tab="api-ep-body"]');
      for (const mode of ['urlencoded', 'formdata', 'binary', 'json']) {
        await page.selectOption('#api-ep-body-mode', mode);
        if (mode === 'urlencoded' || mode === 'formdata') await page.click(`[data-add="${mode}"]`);
        await look(`API body ${mode}`, '#api-ep-body');
      }
      await page.click('#api-ep-validate');
      await look('API validate', '#api-ep-body-status');
      await page.fill('#api-ep-url', `${target.url}/call`);
      await page.click('#api-send');
      await page.waitForSelector('.api-response-status-success');
      await look('API response', '.api-response');
      await page.click('.api-response-tab[data-panel="api-response-checks"]');
      await look('API response checks', '.api-response');
      await page.click('.api-response-tab[data-panel="api-response-body"]');
      // The names offered after "{{", and the text on hovering a reference.
      await page.fill('#api-ep-url', `${target.url}/{{TOKEN}}/`);
      await page.focus('#api-ep-url');
      await page.keyboard.press('End');
      await page.keyboard.type('{{');
      await page.waitForSelector('#var-hints:not([hidden])');
      await look('variable names', '#var-hints');
      await page.keyboard.press('Escape');
      const mark = await page.locator('#api-editor .var-mark').boundingBox();
      await page.mouse.move(mark.x + mark.width / 2, mark.y + mark.height / 2);
      await page.waitForSelector('#var-tooltip:not([hidden])');
      await look('variable hover', '#var-tooltip');

      await page.click('.api-collection-header', { button: 'right' });
      await look('collection menu', '#api-collection-context-menu');
      await page.keyboard.press('Escape');
      await page.click('.api-tree-item', { button: 'right' });
      await look('request menu', '#api-context-menu');
      await page.keyboard.press('Escape');
      await page.click('.api-tab.active', { button: 'right' });
      await look('request tab menu', '#api-tab-context-menu');
      await page.keyboard.press('Escape');

      await page.click('#api-add-collection');
      await look('collection dialog', '#api-collection-modal-backdrop');
      await page.fill('#api-collection-name', 'Mi colección');
      await page.locator('#api-collection-modal-backdrop .btn-primary').click();
      await page.click('.api-tree-item', { button: 'right' });
      await page.click('#api-context-menu .api-menu-item:nth-child(2)');
      await look('rename dialog', '#api-rename-endpoint-modal-backdrop');
      await page.keyboard.press('Escape');
      await page.click('.api-tree-item', { button: 'right' });
      await page.click('#api-context-menu .api-menu-item:nth-child(3)');
      await look('delete dialog', '#api-delete-endpoint-modal-backdrop');
      await page.keyboard.press('Escape');

      // An unsaved edit of the body, then "Save" from the tab menu: the confirmation, the toast.
      await page.click('#api-editor .CodeMirror');
      await page.keyboard.type(' ');
      await page.waitForSelector('.api-tab.active .api-tab-dirty');
      await look('dirty tab', '#api-tabs');
      await page.click('.api-tab.active', { button: 'right' });
      await page.click('#api-tab-context-menu .api-menu-item:nth-child(1)');
      await page.waitForSelector('#dialog-backdrop.open');
      await look('save confirmation', '#dialog-backdrop');
      await page.click('#dialog-confirm');
      await page.waitForSelector('.api-toast');
      await look('save toast', '.api-toast');
      await page.click('#api-export-all');
      await page.waitForSelector('.api-toast-success >> nth=-1');
      await look('save-all toast', '.api-toast');

      // Alerts and native confirmations: an invalid collection file, a collection to delete.
      const invalid = join(scratch.dir, 'not-a-collection.json');
      await writeFile(invalid, '{"items":[]}');
      const [collectionChooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#api-import-collection')]);
      await collectionChooser.setFiles(invalid);
      await alertsReach(2);
      await page.click('.api-collection-header', { button: 'right' });
      await page.click('#api-collection-context-menu .api-menu-danger');
      await alertsReach(3);

      assert.deepEqual(strayTexts([...found, ...alerts], dictionary, DATA), []);
    });
  });
}
