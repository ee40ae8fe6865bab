// Start-up when the shell already knows the configured language and the kept tabs (the desktop
// window hands them over as window.tulvarStart and holds the content back with data-starting): the
// first frame that shows content is already in that language, with the builder ready (its tabs
// drawn), the choice is stored, and the configuration call that follows makes no second
// translation pass.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openSession } from './harness.mjs';
import { edge, node } from './builder-helpers.mjs';

// What a shell does before the page's own script: the hints, the hold, and a record of the first
// frame in which content is shown (its language, the builder's tabs and nodes) and of every
// language change. `workspace` is what the shell read from the backend (null: none kept).
function shellAtDocumentStart({ language, workspace = null }) {
  Object.defineProperty(window, 'tulvarStart', { value: Object.freeze({ language, theme: 'dark', workspace }) });
  window.__languageChanges = 0;
  document.addEventListener('language:changed', () => { window.__languageChanges += 1; });
  // The root element does not exist yet at document start: hold it as soon as it does.
  new MutationObserver((_, observer) => {
    if (document.documentElement) {
      document.documentElement.setAttribute('data-starting', '');
      observer.disconnect();
    }
  }).observe(document, { childList: true });
  const frame = () => {
    const root = document.documentElement;
    if (!document.body || !document.body.firstElementChild || root.hasAttribute('data-starting')) {
      requestAnimationFrame(frame);
      return;
    }
    window.__firstFrame = {
      lang: root.getAttribute('lang'),
      title: document.querySelector('[data-view="configuration"]').textContent,
      tabs: [...document.querySelectorAll('.tab .tab-label')].map((label) => label.textContent),
      active: document.querySelector('.tab.active .tab-label')?.textContent ?? null,
      nodes: [...document.querySelectorAll('#canvas .node')].map((element) => element.dataset.id),
      palette: document.querySelectorAll('.node-palette [data-node-type]').length,
    };
  };
  requestAnimationFrame(frame);
}

test('the configured language handed over by the shell is the first one shown, and only once', async () => {
  // Serve mode's fresh settings name English; the shell would hand over the same.
  const session = await openSession({ prepare: (page) => page.addInitScript(shellAtDocumentStart, { language: 'pt' }) });
  try {
    const { page } = session;
    await page.waitForFunction(() => window.__firstFrame);
    const { lang, title, tabs, active, nodes, palette } = await page.evaluate(() => window.__firstFrame);
    assert.deepEqual({ lang, title }, { lang: 'pt', title: 'Configuração' });
    // Nothing kept: the builder is ready with one new tab, its Start and End, and the palette.
    assert.deepEqual({ tabs, active, nodes: nodes.length }, { tabs: ['Projeto 1'], active: 'Projeto 1', nodes: 2 });
    assert.ok(palette > 0);
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-starting')), false);
    // The configuration call has settled by now (the header is wired after it): it named
    // English, which differs, so it wins with exactly one more pass, and is stored.
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.evaluate(() => localStorage.getItem('tulvar-language')), 'en');
    assert.equal(await page.evaluate(() => window.__languageChanges), 2);
  } finally {
    await session.close();
  }
});

test('a hint equal to the configured language makes one translation pass in all', async () => {
  const session = await openSession({ prepare: (page) => page.addInitScript(shellAtDocumentStart, { language: 'en' }) });
  try {
    const { page } = session;
    await page.waitForFunction(() => window.__firstFrame);
    const { lang, title } = await page.evaluate(() => window.__firstFrame);
    assert.deepEqual({ lang, title }, { lang: 'en', title: 'Configuration' });
    assert.equal(await page.evaluate(() => window.__languageChanges), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('tulvar-language')), 'en');
  } finally {
    await session.close();
  }
});

// The kept tabs handed over by the shell are the first frame's: every tab, the current one
// current, its nodes with their ids, without the page asking the backend for them.
test('the tabs handed over by the shell are drawn in the first frame, and not asked for again', async () => {
  const workspace = {
    tabs: [
      { name: 'Alpha', description: '', nodes: [node('a-start', 'Start'), node('a-end', 'End', { y: 300 })], edges: [edge('a-e', 'a-start', 'a-end')] },
      { name: 'Beta', description: 'second', nodes: [node('b-start', 'Start'), node('b-ep', 'EndPoint', { x: 260 }), node('b-end', 'End', { x: 520 })], edges: [] },
    ],
    current: 1,
  };
  const asked = [];
  const session = await openSession({
    prepare: async (page) => {
      page.on('request', (request) => { if (request.url().includes('/bridge/')) asked.push(request.url().replace(/.*\/bridge\//, '')); });
      await page.addInitScript(shellAtDocumentStart, { language: 'en', workspace });
    },
  });
  try {
    const { page } = session;
    await page.waitForFunction(() => window.__firstFrame);
    const { tabs, active, nodes } = await page.evaluate(() => window.__firstFrame);
    assert.deepEqual({ tabs, active, nodes }, { tabs: ['Alpha', 'Beta'], active: 'Beta', nodes: ['b-start', 'b-ep', 'b-end'] });
    await page.click('.tab:has-text("Alpha")');
    assert.deepEqual(await page.$$eval('#canvas .node', (elements) => elements.map((element) => element.dataset.id)), ['a-start', 'a-end']);
    assert.ok(!asked.includes('GetWorkspace'), `bridge calls: ${asked}`);
  } finally {
    await session.close();
  }
});
