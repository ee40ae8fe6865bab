// The builder's workspace kept by the backend, in Chromium against serve mode: a reload and a new
// serve process over the same home bring back every tab with its nodes (ids, configs, positions),
// edges and the current tab; an unreadable workspace file is set aside and the page starts afresh.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { openSession, until, workspaceFile } from './harness.mjs';
import { edge, exportCurrentTab, loadFlow, node, scratchFolder, tabLabels } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 180_000 };

const alpha = {
  name: 'Alpha',
  description: 'first',
  nodes: [
    node('a-start', 'Start', { x: 30, y: 80, config: { payload: '{"n":1}' } }),
    node('a-router', 'Router', { x: 300, y: 80, config: { routes: [
      { targetId: 'a-t', condition: 'n > 0', isDefault: false },
      { targetId: 'a-end', condition: '', isDefault: true },
    ] } }),
    node('a-t', 'Transform', { x: 500, y: 40, config: { mappings: [{ sourceNodeId: 'a-start', input: 'n', output: 'm' }] } }),
    node('a-end', 'End', { x: 700, y: 80 }),
  ],
  edges: [edge('a-e1', 'a-start', 'a-router'), edge('a-e2', 'a-router', 'a-t'), edge('a-e3', 'a-router', 'a-end'), edge('a-e4', 'a-t', 'a-end')],
};
const beta = {
  name: 'Beta',
  description: 'second',
  nodes: [
    node('b-start', 'Start', { config: { payload: 'b' } }),
    node('b-ep', 'EndPoint', { x: 260, y: 120, config: { method: 'POST', url: 'https://api.example/b', auth: { type: 'bearer', bearerToken: 'tok' } } }),
    node('b-end', 'End', { x: 520, y: 120 }),
  ],
  edges: [edge('b-e1', 'b-start', 'b-ep'), edge('b-e2', 'b-ep', 'b-end')],
};

// What a tab's package says about its flow: every node's identity, place and config, every edge.
const shape = (doc) => ({
  name: doc.name,
  description: doc.description,
  nodes: doc.nodes.map(({ id, type, name, x, y, config }) => ({ id, type, name, x, y, config })),
  edges: doc.edges.map(({ id, from, to, fromPort, toPort }) => ({ id, from, to, fromPort, toPort })),
});

async function storedWorkspace(home) {
  try {
    return JSON.parse(await readFile(workspaceFile(home), 'utf8'));
  } catch {
    return null;
  }
}

describe('the kept builder workspace', TIMEOUT, () => {
  let session;
  let scratch;
  before(async () => {
    session = await openSession();
    scratch = await scratchFolder();
  });
  after(async () => {
    if (session) await session.close();
    if (scratch) await scratch.cleanup();
  });

  test('a reload and a new serve process bring back every tab, its nodes with their ids, configs and edges, and the current tab', async () => {
    const { page } = session;
    await session.reload();
    await loadFlow(session, scratch.dir, alpha, 'alpha.tulvar');
    const exportedAlpha = shape((await exportCurrentTab(session)).doc);
    await page.click('#add-tab');
    await loadFlow(session, scratch.dir, beta, 'beta.tulvar');
    const exportedBeta = shape((await exportCurrentTab(session)).doc);
    await page.click('#add-tab');
    await page.click('.tab:has(.tab-label:text-is("Beta"))');
    assert.deepEqual(exportedAlpha.nodes.map((n) => n.id), ['a-start', 'a-router', 'a-t', 'a-end']);

    const savedWithBetaCurrent = () => until('the workspace saved with three tabs, Beta current', async () => {
      const workspace = await storedWorkspace(session.home);
      return workspace?.tabs?.length === 3 && workspace.current === 1 ? workspace : null;
    }, 30_000);
    const stored = await savedWithBetaCurrent();
    assert.deepEqual(stored.tabs.map((tab) => tab.name), ['Alpha', 'Beta', 'Project 3']);

    const expectRestored = async (how) => {
      assert.deepEqual(await tabLabels(page), ['Alpha', 'Beta', 'Project 3'], how);
      assert.equal(await page.textContent('.tab.active .tab-label'), 'Beta', how);
      assert.deepEqual(shape((await exportCurrentTab(session)).doc), exportedBeta, how);
      await page.click('.tab:has(.tab-label:text-is("Alpha"))');
      assert.deepEqual(shape((await exportCurrentTab(session)).doc), exportedAlpha, how);
      await page.click('.tab:has(.tab-label:text-is("Beta"))');
    };
    await session.reload({ keepWorkspace: true });
    await expectRestored('after a reload');
    // Serve mode is ended as a killed program is: what it had not saved yet is not there.
    await savedWithBetaCurrent();
    await session.restartServe();
    await expectRestored('after serve mode started again');
  });

  test('an unreadable workspace file is kept aside and the page starts with one empty tab', async () => {
    const { page } = session;
    const broken = '{"tabs": [{"name": "cortado';
    await page.evaluate(() => window.tulvarBeforeClose());
    await writeFile(workspaceFile(session.home), broken);
    await session.reload({ keepWorkspace: true });
    assert.deepEqual(await tabLabels(page), ['Project 1']);
    const { doc } = await exportCurrentTab(session);
    assert.deepEqual(doc.nodes.map((n) => n.type), ['Start', 'End']);
    assert.equal(await readFile(`${workspaceFile(session.home)}.corrupt`, 'utf8'), broken);

    // The program goes on keeping the workspace: the next change is saved again.
    await page.click('#add-tab');
    await until('the workspace saved again', async () => (await storedWorkspace(session.home))?.tabs?.length === 2, 30_000);
  });
});
