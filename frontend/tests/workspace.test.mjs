// The kept workspace without a browser: the form the backend stores and its way back into tabs,
// and the keeper that decides when the page saves.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createNode } from '../src/builder/model.js';
import { createWorkspaceKeeper, entriesOf, workspaceOf } from '../src/builder/workspace.js';

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

function sampleEntries() {
  const start = { ...createNode('Start', 30, 80, 'start-1'), payload: '{"user":"ana"}' };
  const endpoint = createNode('EndPoint', 250.5, 90, 'ep-1');
  endpoint.endpoint.url = 'https://api.example/users';
  endpoint.endpoint.auth = { ...endpoint.endpoint.auth, type: 'bearer', bearerToken: 'secret-token' };
  const router = createNode('Router', 400, 90, 'router-1');
  const end = createNode('End', 600, 300, 'end-1');
  return [
    {
      projectConfig: { name: 'Usuarios', description: 'alta y consulta' },
      nodes: [start, endpoint, router, end],
      edges: [
        { id: 'e1', from: 'start-1', to: 'ep-1', fromPort: 'right', toPort: 'left' },
        { id: 'e2', from: 'ep-1', to: 'router-1', fromPort: 'right', toPort: 'left' },
        { id: 'e3', from: 'router-1', to: 'end-1', fromPort: 'right', toPort: 'left', condition: 'status == 200', isDefault: true },
      ],
    },
    { projectConfig: { name: 'Proyecto 2', description: '' }, nodes: [createNode('Start', 30, 80, 's2'), createNode('End', 30, 400, 'e2')], edges: [] },
  ];
}

test('a workspace read back gives the same tabs: names, node ids, positions, configs, edges and conditions', () => {
  const stored = JSON.parse(JSON.stringify(workspaceOf(sampleEntries(), 1)));
  assert.deepEqual(stored.tabs.map((tab) => tab.name), ['Usuarios', 'Proyecto 2']);
  assert.equal(stored.current, 1);
  assert.equal(stored.tabs[0].language, undefined, 'the language is the page\'s, not a tab\'s');

  const restored = entriesOf(stored);
  assert.equal(restored.current, 1);
  const [first] = restored.entries;
  assert.deepEqual(first.projectConfig, { name: 'Usuarios', description: 'alta y consulta' });
  assert.deepEqual(first.nodes.map((node) => [node.id, node.x, node.y]),
    [['start-1', 30, 80], ['ep-1', 250.5, 90], ['router-1', 400, 90], ['end-1', 600, 300]]);
  assert.equal(first.nodes[0].payload, '{"user":"ana"}');
  assert.equal(first.nodes[1].endpoint.url, 'https://api.example/users');
  assert.equal(first.nodes[1].endpoint.auth.bearerToken, 'secret-token');
  assert.deepEqual(first.edges[2], { id: 'e3', from: 'router-1', to: 'end-1', fromPort: 'right', toPort: 'left', condition: 'status == 200', isDefault: true });
  // Saving what was restored stores exactly what was stored: nothing drifts from start to start.
  assert.deepEqual(JSON.parse(JSON.stringify(workspaceOf(restored.entries, restored.current))), stored);
});

test('what cannot be read as tabs gives none, and a broken tab is left out', () => {
  for (const stored of [null, undefined, 'text', {}, { tabs: null }, { tabs: [] }, { tabs: [{ name: 'x' }] }]) {
    assert.equal(entriesOf(stored), null, JSON.stringify(stored));
  }
  const good = workspaceOf(sampleEntries(), 0).tabs;
  const mixed = entriesOf({ tabs: [good[0], { name: 'roto', nodes: 'no' }, good[1]], current: 2 });
  assert.deepEqual(mixed.entries.map((entry) => entry.projectConfig.name), ['Usuarios', 'Proyecto 2']);
  assert.equal(mixed.current, 1, 'the current tab is found after the broken one was left out');
  assert.equal(entriesOf({ tabs: [good[0], { nodes: 1 }], current: 1 }).current, 0, 'a broken current tab: the first');
  assert.equal(entriesOf({ tabs: good, current: 9 }).current, 0);
});

// A keeper over a workspace the test changes, and a backend whose saves the test can hold open.
function keeperFixture({ delayMs = 20 } = {}) {
  const world = { value: 1, saves: [], inFlight: 0, maxInFlight: 0, fail: false, gate: null };
  const keeper = createWorkspaceKeeper({
    delayMs,
    snapshot: () => ({ tabs: [], current: 0, value: world.value }),
    async save(workspace) {
      world.inFlight += 1;
      world.maxInFlight = Math.max(world.maxInFlight, world.inFlight);
      try {
        if (world.gate) await world.gate;
        if (world.fail) throw new Error('disco lleno');
        world.saves.push(workspace.value);
      } finally {
        world.inFlight -= 1;
      }
    },
  });
  return { world, keeper };
}

test('the keeper saves a burst of changes once, a short while later, and nothing when nothing changed', async () => {
  const { world, keeper } = keeperFixture();
  keeper.changed();
  await tick(40);
  assert.deepEqual(world.saves, [], 'nothing before start: the stored workspace is not read yet');

  keeper.start();
  keeper.changed();
  await tick(40);
  assert.deepEqual(world.saves, [], 'the restored workspace is not saved back');

  for (let v = 2; v <= 5; v += 1) {
    world.value = v;
    keeper.changed();
  }
  await tick(60);
  assert.deepEqual(world.saves, [5]);
});

test('the keeper runs one save at a time and the newest workspace lands last', async () => {
  const { world, keeper } = keeperFixture();
  keeper.start();
  let open;
  world.gate = new Promise((resolve) => { open = resolve; });
  world.value = 2;
  const first = keeper.flush();
  await tick();
  world.value = 3;
  const second = keeper.flush();
  world.value = 4;
  const third = keeper.flush();
  world.gate = null;
  open();
  await Promise.all([first, second, third]);
  assert.equal(world.maxInFlight, 1);
  assert.equal(world.saves.at(-1), 4);
});

test('a failed save is tried again at the next change; hold saves what is left and then nothing', async () => {
  const { world, keeper } = keeperFixture();
  keeper.start();
  const warn = console.warn;
  const warnings = [];
  console.warn = (...args) => warnings.push(args.join(' '));
  try {
    world.fail = true;
    world.value = 2;
    await keeper.flush();
    assert.deepEqual(world.saves, []);
    assert.match(warnings.join('\n'), /disco lleno/);
  } finally {
    console.warn = warn;
  }
  world.fail = false;
  await keeper.flush();
  assert.deepEqual(world.saves, [2], 'the same workspace is saved once the backend takes it');

  world.value = 3;
  keeper.changed();
  await keeper.hold();
  assert.deepEqual(world.saves, [2, 3], 'hold hands over the pending change at once');
  world.value = 4;
  keeper.changed();
  await tick(60);
  assert.deepEqual(world.saves, [2, 3], 'a closing page saves nothing more');
});
