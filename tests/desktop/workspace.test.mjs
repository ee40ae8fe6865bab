// What the user makes outlives the program, in the window's own engine: the builder's tabs come
// back after the window manager closed the window and after the program was killed, and the API
// client's collections are there after closes that follow a save at once.
//
// Run under xvfb-run (ctest does): node --test tests/desktop/workspace.test.mjs

import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { stat } from 'node:fs/promises';
import { join } from 'node:path';
import {
  TULVAR, alive, makeHome, sleep, startWebDriver, startWindowManager, until, xdotool,
} from './window-harness.mjs';

// How often the API client's storage is saved and the window closed at once.
const STORAGE_CLOSES = 20;

const ENTER = '\uE007';
const press = (...keys) => ({
  type: 'key',
  id: 'keyboard',
  actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))],
});

// The programs a test started and has not ended yet: a failed test leaves none behind.
const running = new Set();

// One driven start of the program over `home`, with the helpers the tests share.
async function open(home) {
  const wd = await startWebDriver(home);
  // The builder's tabs come once the kept workspace has been read.
  await until('the builder\'s tabs', () => wd.execute("return document.querySelector('#tabs-bar .tab.active') !== null"), 60);
  const pid = wd.programPid();
  const main = (await xdotool('search', '--onlyvisible', '--pid', String(pid), '--name', '^Tulvar$')).split('\n')[0];
  // The window manager's close, as a user's Alt+F4; resolves once the program has ended.
  const closeByWindowManager = async () => {
    await xdotool('windowactivate', '--sync', main, 'key', 'alt+F4');
    await until('the program to end', () => !alive(pid), 60);
    running.delete(session);
    await wd.close();
  };
  const kill = async () => {
    if (alive(pid)) process.kill(pid, 'SIGKILL');
    await until('the killed program to end', () => !alive(pid), 60);
    running.delete(session);
    await wd.close();
  };
  const session = { wd, pid, main, closeByWindowManager, kill };
  running.add(session);
  return session;
}

// Every builder tab as the page shows it: its label, its nodes (id, title, kind, position, and
// the config the node dialog would open with) and its edges; the current tab's label.
async function builderTabs(wd) {
  return wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const buttons = () => [...document.querySelectorAll('#tabs-bar .tab')];
      const current = buttons().findIndex((b) => b.classList.contains('active'));
      const tabs = [];
      for (const [index, button] of buttons().entries()) {
        button.click();
        await frame();
        tabs.push({
          label: button.querySelector('.tab-label').textContent,
          nodes: [...document.querySelectorAll('#canvas .node')].map((n) => ({
            id: n.dataset.id,
            title: n.querySelector('.node-title').textContent,
            kind: n.querySelector('.node-type-label').textContent,
            left: n.style.left,
            top: n.style.top,
          })),
          edges: [...document.querySelectorAll('#connections .edge-path:not(.preview)')]
            .map((p) => p.dataset.from + ' -> ' + p.dataset.to),
        });
      }
      buttons()[current].click();
      await frame();
      return { current: buttons()[current].querySelector('.tab-label').textContent, tabs };
    })().then(done, (error) => done({ error: String(error) }));`);
}

// What the node dialog of a node shows in a field, read by opening it from the keyboard.
async function dialogField(wd, nodeId, field) {
  await wd.execute(`document.querySelector('#canvas .node[data-id="${nodeId}"]').focus()`);
  await wd.actions([press(ENTER)]);
  await until('the node dialog', () => wd.execute("return document.getElementById('node-modal-backdrop').classList.contains('open')"), 30);
  const value = await wd.execute(`return document.getElementById('${field}').value`);
  await wd.click(await wd.find('#node-modal-cancel'));
  return value;
}

describe('the workspace in the window', { skip: existsSync(TULVAR) ? false : `${TULVAR} is not built` }, () => {
  let wm;
  let home;
  before(async () => {
    wm = await startWindowManager();
    home = await makeHome({ language: 'es' });
  });
  afterEach(async () => {
    for (const session of [...running]) await session.kill();
  });
  after(async () => {
    await wm?.stop();
    await home?.remove();
  });

  const workspaceFile = () => join(home.home, '.local', 'share', 'tulvar', 'workspace.json');

  test('three tabs come back after the window manager closed the window, and an edit a second before a kill', async () => {
    let session = await open(home);
    const { wd } = session;
    const nodeIds = () => wd.execute("return [...document.querySelectorAll('#canvas .node')].map((n) => n.dataset.id)");
    const addNode = async (kind) => {
      const before = await nodeIds();
      await wd.click(await wd.find(`.node-button[data-node-type="${kind}"]`));
      return (await nodeIds()).find((id) => !before.includes(id));
    };
    const nameProject = async (name) => {
      await wd.click(await wd.find('#btn-builder-config'));
      const field = await wd.find('#builder-name');
      await wd.clear(field);
      await wd.sendKeys(field, name);
      await wd.click(await wd.find('#builder-modal-save'));
    };

    // Tab 1: a named project, an EndPoint with its URL and name set in its dialog, linked from Start.
    await nameProject('Altas');
    const endpoint = await addNode('EndPoint');
    await wd.execute(`document.querySelector('#canvas .node[data-id="${endpoint}"]').focus()`);
    await wd.actions([press(ENTER)]);
    await until('the node dialog', () => wd.execute("return document.getElementById('node-modal-backdrop').classList.contains('open')"), 30);
    const nameField = await wd.find('#node-modal-name');
    await wd.clear(nameField);
    await wd.sendKeys(nameField, 'Alta usuario');
    await wd.sendKeys(await wd.find('#ep-url'), 'https://api.example/usuarios');
    await wd.click(await wd.find('#node-modal-save'));
    // The link is drawn with the screen's pointer, as a user draws it.
    const centre = (css) => wd.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`, css);
    const from = await centre('#canvas .node.start .port-right');
    const to = await centre(`#canvas .node[data-id="${endpoint}"] .port-left`);
    await xdotool('mousemove', '--window', session.main, String(from[0]), String(from[1]));
    await xdotool('mousedown', '1');
    for (let i = 1; i <= 8; i++) {
      await xdotool('mousemove', '--window', session.main,
        String(Math.round(from[0] + (to[0] - from[0]) * i / 8)), String(Math.round(from[1] + (to[1] - from[1]) * i / 8)));
    }
    await xdotool('mouseup', '1');
    await until('the link', async () => (await wd.execute("return document.querySelectorAll('#connections .edge-path:not(.preview)').length")) === 1, 30);

    // Tab 2 with a Transform, tab 3 a named project with a Router; tab 2 is left current.
    await wd.click(await wd.find('#add-tab'));
    await addNode('Transform');
    await wd.click(await wd.find('#add-tab'));
    await addNode('Router');
    await nameProject('Rutas');
    await wd.click((await wd.findAll('#tabs-bar .tab'))[1]);

    const drawn = await builderTabs(wd);
    assert.deepEqual(drawn.tabs.map((tab) => [tab.label, tab.nodes.length, tab.edges.length]),
      [['Altas', 3, 1], ['Proyecto 2', 3, 0], ['Rutas', 3, 0]]);
    assert.equal(drawn.current, 'Proyecto 2');

    // Closed at once: the window waits for the page to hand over its last save.
    await session.closeByWindowManager();
    assert.equal((await stat(workspaceFile())).mode & 0o777, 0o600);

    session = await open(home);
    assert.deepEqual(await builderTabs(session.wd), drawn, 'the same tabs, nodes, positions, edges and current tab');
    await session.wd.click((await session.wd.findAll('#tabs-bar .tab'))[0]);
    assert.equal(await dialogField(session.wd, endpoint, 'ep-url'), 'https://api.example/usuarios');
    assert.equal(await dialogField(session.wd, endpoint, 'node-modal-name'), 'Alta usuario');

    // An edit, then a kill a second later: the edit is there at the next start.
    await session.wd.click((await session.wd.findAll('#tabs-bar .tab'))[2]);
    await session.wd.click(await session.wd.find('#btn-builder-config'));
    const field = await session.wd.find('#builder-name');
    await session.wd.clear(field);
    await session.wd.sendKeys(field, 'Rutas tras editar');
    await session.wd.click(await session.wd.find('#builder-modal-save'));
    // The time between the edit and the kill is what is under test.
    await sleep(1000);
    await session.kill();

    session = await open(home);
    const restored = await builderTabs(session.wd);
    assert.deepEqual(restored.tabs.map((tab) => tab.label), ['Altas', 'Proyecto 2', 'Rutas tras editar']);
    assert.equal(restored.current, 'Rutas tras editar');
    await session.closeByWindowManager();
  });

  test(`the API client's collections are there after each of ${STORAGE_CLOSES} closes right after a save`, async () => {
    const found = [];
    for (let round = 1; round <= STORAGE_CLOSES; round++) {
      const session = await open(home);
      const { wd } = session;
      if (round > 1) {
        found.push(await wd.execute(`const list = JSON.parse(localStorage.getItem('tulvar_api_client_collections_v2') || '[]');
          return list.some((c) => c.name === 'Ronda ${round - 1}')`));
      }
      // The API client stores its collections as the user renames one; the window closes at once.
      await wd.click(await wd.find('.app-main-tab[data-view="api"]'));
      await wd.execute(`const list = JSON.parse(localStorage.getItem('tulvar_api_client_collections_v2') || '[]');
        list.push({ id: 'ronda-${round}', name: 'Ronda ${round}', description: '', items: [] });
        localStorage.setItem('tulvar_api_client_collections_v2', JSON.stringify(list));`);
      await session.closeByWindowManager();
    }
    const session = await open(home);
    found.push(await session.wd.execute(`const list = JSON.parse(localStorage.getItem('tulvar_api_client_collections_v2') || '[]');
      return list.some((c) => c.name === 'Ronda ${STORAGE_CLOSES}')`));
    await session.closeByWindowManager();
    assert.deepEqual(found, Array(STORAGE_CLOSES).fill(true), `kept after each close: ${found.filter(Boolean).length} of ${STORAGE_CLOSES}`);
  });
});
