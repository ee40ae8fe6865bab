// Accessibility of the builder's tabs, toolbar and dialogs (confirmation, project, terminal with its
// timing panel, download) in both themes: axe-core finds no serious or critical violation.

import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './harness.mjs';
import { violations } from './axe.mjs';
import { edge, loadFlow, node } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 180_000 };

// A short measured loop, so the terminal shows the timing panel too.
function loopFlow(url) {
  return {
    name: 'Accesible',
    nodes: [
      node('s', 'Start', { config: { payload: '{}' } }),
      node('loop', 'ForNode', { config: { mainList: 'k', measureTimes: true, range: { enabled: true, start: 0, count: 5 } } }),
      node('loop-end', 'EndForNode'),
      node('e', 'End'),
      node('call', 'EndPoint', { config: { method: 'GET', url } }),
    ],
    edges: [edge('1', 's', 'loop'), edge('2', 'loop', 'loop-end'), edge('3', 'loop-end', 'e'), edge('4', 'call', 'loop')],
  };
}

describe('builder accessibility', TIMEOUT, () => {
  const suite = pageSuite({ target: true, language: 'es' });
  before(async () => {
    const { session, scratch, target } = suite;
    await session.page.waitForSelector('.tab.active');
    await loadFlow(session, scratch.dir, loopFlow(`${target.url}/a11y`));
    await session.page.click('#add-tab');
    await session.page.click('.tab:has(.tab-label:text-is("Accesible"))');
  });

  for (const theme of ['dark', 'light']) {
    test(`tabs, toolbar and every dialog in the ${theme} theme`, async () => {
      const { page } = suite;
      if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-toggle');
      const found = {};
      found.builder = await violations(page, '#view-builder');

      await page.click('.tab:has(.tab-label:text-is("Proyecto 2")) .tab-close');
      await page.waitForSelector('#dialog-backdrop.open');
      found.confirm = await violations(page, '#dialog-backdrop');
      await page.click('#dialog-cancel');

      await page.click('#btn-builder-config');
      found.project = await violations(page, '#builder-modal-backdrop');
      await page.click('#builder-modal-cancel');

      await page.click('#btn-run');
      await page.waitForSelector('#terminal-modal-backdrop.open .timing-entry');
      found.terminal = await violations(page, '#terminal-modal-backdrop');
      await page.click('#terminal-download');
      found.download = await violations(page, '#download-modal-backdrop');
      await page.click('#download-modal-cancel');
      await page.click('#terminal-modal-close');

      assert.deepEqual(found, { builder: [], confirm: [], project: [], terminal: [], download: [] });
    });
  }
});
