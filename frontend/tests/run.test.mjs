// The page's runner against a stand-in backend: run keys, one progress poller for all runs, and
// a stop that the backend did not know yet.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRunner, runCurrentTab } from '../src/builder/run.js';

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

// A backend whose runs end when the test says so (or when cancelled), and that learns of a run's
// key only once `register(key)` is called when `lateKeys` is set.
function fakeBackend({ lateKeys = false } = {}) {
  const runs = new Map(); // key -> { resolve, reject, known, cancelled, done }
  const calls = { progress: 0, inFlight: 0, maxInFlight: 0, cancels: [] };
  return {
    runs,
    calls,
    register(key) { runs.get(key).known = true; },
    finish(key, value) { runs.get(key).resolve(value); runs.delete(key); },
    RunFlowKeyed(key) {
      return new Promise((resolve, reject) => runs.set(key, { resolve, reject, known: !lateKeys, cancelled: false, done: 0 }));
    },
    async RunProgress() {
      calls.progress += 1;
      calls.inFlight += 1;
      calls.maxInFlight = Math.max(calls.maxInFlight, calls.inFlight);
      await tick(2);
      calls.inFlight -= 1;
      return [...runs].filter(([, run]) => run.known).map(([key, run]) => {
        run.done += 10;
        return { key, secondsElapsed: run.done / 100, iterationsDone: run.done, iterationsPlanned: 1000, requestsSent: run.done, requestsFailed: 0, cancelled: run.cancelled };
      });
    },
    async CancelRun(key) {
      calls.cancels.push(key);
      const run = runs.get(key);
      if (!run || !run.known) return false;
      run.cancelled = true;
      runs.delete(key);
      run.reject(new Error('ejecución cancelada'));
      return true;
    },
  };
}

test('runs get the tab id and a page counter as key; one poller serves them all and stops with the last', async () => {
  const bridge = fakeBackend();
  const changed = [];
  const runner = createRunner({ bridge, interval: 5, onChange: (tabId) => changed.push(tabId) });
  const a = runner.start('tab-a', {});
  const b = runner.start('tab-b', {});
  assert.deepEqual([...bridge.runs.keys()], ['tab-a:1', 'tab-b:2']);
  assert.deepEqual([runner.isRunning('tab-a'), runner.isRunning('tab-b'), runner.isRunning('tab-c')], [true, true, false]);
  await tick(40);
  assert.equal(bridge.calls.maxInFlight, 1, 'never two readings at once');
  const seen = runner.progressOf('tab-a');
  assert.ok(seen.progress.iterationsDone > 0 && seen.rate > 0, JSON.stringify(seen));
  assert.ok(changed.includes('tab-a') && changed.includes('tab-b'));

  bridge.finish('tab-a:1', 'A');
  assert.equal(await a, 'A');
  assert.equal(runner.progressOf('tab-a'), null);
  assert.equal(runner.isRunning('tab-b'), true);
  bridge.finish('tab-b:2', 'B');
  assert.equal(await b, 'B');
  await tick(30);
  const polls = bridge.calls.progress;
  await tick(30);
  assert.equal(bridge.calls.progress, polls, 'no reading once no run is under way');

  // A later run starts the poller again, with the next key.
  const c = runner.start('tab-a', {});
  assert.deepEqual([...bridge.runs.keys()], ['tab-a:3']);
  await tick(20);
  assert.ok(bridge.calls.progress > polls);
  bridge.finish('tab-a:3', 'C');
  assert.equal(await c, 'C');
});

test('a stop pressed before the backend knows the run is asked again until it takes', async () => {
  const bridge = fakeBackend({ lateKeys: true });
  const runner = createRunner({ bridge, interval: 5 });
  const run = runner.start('tab', {});
  runner.cancel('tab');
  await tick(20);
  assert.deepEqual(bridge.calls.cancels, ['tab:1'], 'refused once, not asked again while unknown');
  assert.equal(runner.isRunning('tab'), true);
  bridge.register('tab:1');
  await assert.rejects(run, { message: 'ejecución cancelada' });
  assert.equal(runner.isRunning('tab'), false);
  assert.deepEqual(bridge.calls.cancels, ['tab:1', 'tab:1']);
});

test('stopping a tab stops all of its runs and no other tab\'s', async () => {
  const bridge = fakeBackend();
  const runner = createRunner({ bridge, interval: 5 });
  const runs = [runner.start('a', {}), runner.start('a', {}), runner.start('b', {})];
  runner.cancel('a');
  const [first, second] = await Promise.allSettled(runs.slice(0, 2));
  assert.deepEqual([first.status, second.status], ['rejected', 'rejected']);
  assert.equal(runner.isRunning('b'), true);
  bridge.finish('b:3', 'B');
  assert.equal(await runs[2], 'B');
});

test('a run keeps the names its requests sent as written beside its result, not in it', async () => {
  const backend = fakeBackend();
  backend.UndefinedVariables = async () => [
    { nodeId: 'a', nodeName: 'a', name: 'TOKEN' }, { nodeId: 'b', nodeName: 'b', name: 'TOKEN' }, { nodeId: 'b', nodeName: 'b', name: 'HOST' },
  ];
  const runner = createRunner({ bridge: backend, interval: 5 });
  const finished = [];
  const builder = {
    document: () => ({ name: 'doc' }),
    currentTabId: () => 'tab1',
    runStarted: () => {},
    runFinished: (tabId, result) => finished.push(result),
  };
  const run = runCurrentTab(builder, runner);
  await tick(1);
  backend.finish([...backend.runs.keys()][0], '{"ok":1}');
  await run;
  assert.equal(finished[0].response, '{"ok":1}');
  assert.deepEqual(finished[0].undefinedVariables, ['TOKEN', 'HOST']);

  // A backend that cannot say leaves the list empty and the run as it was.
  backend.UndefinedVariables = async () => { throw new Error('no'); };
  const again = runCurrentTab(builder, runner);
  await tick(1);
  backend.finish([...backend.runs.keys()][0], 'plain');
  await again;
  assert.deepEqual(finished[1].undefinedVariables, []);
  assert.equal(finished[1].status, 'success');
});

test('a run with checks asks for their tallies under its own key once it has ended; one without asks nothing', async () => {
  const backend = fakeBackend();
  const asked = [];
  let tallies = [{ node: 'e', name: 'status == 200', passed: 1, failed: 0 }];
  backend.RunChecks = async (key) => { asked.push(key); return tallies; };
  const runner = createRunner({ bridge: backend, interval: 5 });
  const finished = [];
  let doc = { nodes: [{ type: 'EndPoint', config: { checks: [{ enabled: true }] } }] };
  const builder = {
    document: () => doc,
    currentTabId: () => 'tab1',
    runStarted: () => {},
    runFinished: (tabId, result) => finished.push(result),
  };
  const run = runCurrentTab(builder, runner);
  await tick(1);
  const [key] = backend.runs.keys();
  assert.deepEqual(asked, [], 'not while the run is under way');
  backend.finish(key, 'done');
  await run;
  assert.deepEqual(asked, [key]);
  assert.deepEqual(finished[0].checks, tallies);

  // A failed run has its tallies too (a check may have stopped it); a failing RunChecks gives none.
  backend.RunChecks = async () => { throw new Error('no RunChecks'); };
  const failing = runCurrentTab(builder, runner);
  await tick(1);
  runner.cancel('tab1');
  await failing;
  assert.equal(finished[1].status, 'error');
  assert.deepEqual(finished[1].checks, []);

  backend.RunChecks = async (k) => { asked.push(k); return tallies; };
  doc = { nodes: [{ type: 'EndPoint', config: { checks: [{ enabled: false }] } }] };
  tallies = 'unused';
  const plain = runCurrentTab(builder, runner);
  await tick(1);
  backend.finish([...backend.runs.keys()][0], 'done');
  await plain;
  assert.deepEqual(asked, [key]);
  assert.deepEqual(finished[2].checks, []);
});

test('a run under load keeps the last seconds its progress showed with its result, once; a plain run has none', async () => {
  const backend = fakeBackend();
  const plainProgress = backend.RunProgress;
  let seconds = 0;
  backend.RunProgress = async () => (await plainProgress()).map((entry) => {
    seconds += 1;
    return entry.key.startsWith('loaded') ? { ...entry, load: { activeWorkers: 2, lateStarts: 0, seconds: [{ second: seconds, requests: 20 }] } } : entry;
  });
  const runner = createRunner({ bridge: backend, interval: 5 });
  const finished = [];
  let tabId = 'loaded';
  const builder = { document: () => ({ nodes: [] }), currentTabId: () => tabId, runStarted: () => {}, runFinished: (id, result) => finished.push(result) };

  const loaded = runCurrentTab(builder, runner);
  await tick(40);
  const shownLive = runner.progressOf('loaded').progress.load.seconds[0].second;
  const [key] = backend.runs.keys();
  backend.finish(key, 'done');
  await loaded;
  assert.ok(finished[0].load.seconds[0].second >= shownLive, 'the last reading, not an earlier one');
  assert.equal(runner.loadOf(key), null, 'given once');

  // Cancelled runs keep theirs too; a run without a load adds no key to its result.
  const cancelled = runCurrentTab(builder, runner);
  await tick(40);
  runner.cancel('loaded');
  await cancelled;
  assert.equal(finished[1].status, 'error');
  assert.equal(finished[1].load.activeWorkers, 2);
  tabId = 'plain';
  const plain = runCurrentTab(builder, runner);
  await tick(40);
  backend.finish([...backend.runs.keys()][0], 'done');
  await plain;
  assert.equal('load' in finished[2], false);
});
