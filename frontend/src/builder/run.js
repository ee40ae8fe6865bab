// Running a tab's flow through the backend: the result, success or failure, belongs to the tab
// the run was started from, whichever tab is current when it arrives. Each run goes under a key
// of its own (the tab's id and a counter of this page), so that it can be watched and stopped.

import { backend } from '../core/bridge.js';
import { addSample, requestRate } from './progress.js';
import { documentHasChecks } from '../checks/rules.js';

// How often the progress of the runs under way is asked for, in milliseconds.
export const PROGRESS_INTERVAL_MS = 250;

// The text a result value shows: objects (lists and null included) as indented JSON, anything
// else as its plain text. A failure's Error shows its message, not the "{}" of its JSON.
export function resultText(value) {
  if (value instanceof Error) return value.message;
  if (typeof value === 'object') return JSON.stringify(value, null, 2);
  return String(value);
}

function now() {
  return new Date().toLocaleString();
}

// createRunner({ onChange(tabId), bridge, interval }) -> { start, cancel, isRunning, progressOf, undefinedIn }.
// One poller for the whole page asks RunProgress while any of its runs is under way, and stops
// when the last one ends. onChange(tabId) tells that a tab's runs or their progress changed.
export function createRunner({ onChange = () => {}, bridge = backend, interval = PROGRESS_INTERVAL_MS } = {}) {
  const runs = new Map(); // key -> { tabId, progress, samples, stopping }, in start order
  const lastLoads = new Map(); // key -> the last `load` its progress showed, once the run ended
  let counter = 0;
  let polling = false;

  const keysOf = (tabId) => [...runs].filter(([, run]) => run.tabId === tabId).map(([key]) => key);

  async function poll() {
    polling = true;
    try {
      while (runs.size > 0) {
        const asked = Date.now();
        let list = [];
        try {
          list = await bridge.RunProgress();
        } catch (err) {
          // A missed reading is only a line that waits for the next one.
          console.warn('RunProgress:', err);
        }
        const changed = new Set();
        for (const entry of Array.isArray(list) ? list : []) {
          const run = runs.get(entry?.key);
          if (!run) continue;
          run.progress = entry;
          run.samples = addSample(run.samples, { seconds: Number(entry.secondsElapsed) || 0, sent: Number(entry.requestsSent) || 0 });
          changed.add(run.tabId);
          // A stop pressed before the backend knew the key is asked again until it takes.
          if (run.stopping && !entry.cancelled) bridge.CancelRun(entry.key).catch(() => {});
        }
        changed.forEach((tabId) => onChange(tabId));
        if (runs.size === 0) break;
        await new Promise((resolve) => setTimeout(resolve, Math.max(0, interval - (Date.now() - asked))));
      }
    } finally {
      polling = false;
    }
  }

  // Starts a run of the document for the tab; settles as the backend's RunFlowKeyed does.
  // onKey(key) is told the run's key before it starts.
  async function start(tabId, doc, onKey = () => {}) {
    counter += 1;
    const key = `${tabId}:${counter}`;
    onKey(key);
    runs.set(key, { tabId, progress: null, samples: [], stopping: false });
    onChange(tabId);
    if (!polling) poll();
    try {
      return await bridge.RunFlowKeyed(key, doc);
    } finally {
      const load = runs.get(key)?.progress?.load;
      if (load) lastLoads.set(key, load);
      runs.delete(key);
      onChange(tabId);
    }
  }

  // The last seconds of load seen while the run with that key went on (null without a load);
  // given once.
  function loadOf(key) {
    const load = lastLoads.get(key) ?? null;
    lastLoads.delete(key);
    return load;
  }

  // Stops every run of the tab under way; each then fails with the backend's cancel message.
  function cancel(tabId) {
    for (const key of keysOf(tabId)) {
      runs.get(key).stopping = true;
      bridge.CancelRun(key).catch((err) => console.warn('CancelRun:', err));
    }
  }

  const isRunning = (tabId) => keysOf(tabId).length > 0;

  // The latest run of the tab under way: { progress (null before the first reading), rate }.
  function progressOf(tabId) {
    const keys = keysOf(tabId);
    if (keys.length === 0) return null;
    const run = runs.get(keys[keys.length - 1]);
    return { progress: run.progress, rate: requestRate(run.samples) };
  }

  // The {{NAME}} references of the document's requests that nothing defines (sent as written);
  // [] when the backend cannot say.
  async function undefinedIn(doc) {
    try {
      const list = await bridge.UndefinedVariables(doc);
      return Array.isArray(list) ? [...new Set(list.map((ref) => ref && ref.name).filter((name) => typeof name === 'string'))] : [];
    } catch {
      return [];
    }
  }

  // The tallies of the run with that key ([] when it had no checks, or the backend cannot say).
  async function checksOf(key) {
    try {
      const list = await bridge.RunChecks(key);
      return Array.isArray(list) ? list : [];
    } catch (err) {
      console.warn('RunChecks:', err);
      return [];
    }
  }

  return { start, cancel, isRunning, progressOf, undefinedIn, checksOf, loadOf };
}

// builder: { document(), currentTabId(), runStarted(tabId), runFinished(tabId, result, doc) }.
export async function runCurrentTab(builder, runner) {
  const doc = builder.document();
  const tabId = builder.currentTabId();
  builder.runStarted(tabId);
  // Asked beside the run, and kept beside its result: the running text stays the backend's own.
  const undefinedAsked = runner.undefinedIn ? runner.undefinedIn(doc) : Promise.resolve([]);
  // A run's checks are asked for once it has ended, whichever way; a flow without any asks nothing.
  let key = null;
  const checksAfter = async () => (key !== null && runner.checksOf && documentHasChecks(doc) ? runner.checksOf(key) : []);
  // A loop under load keeps its charts with the result.
  const withLoad = (result) => {
    const load = key !== null && runner.loadOf ? runner.loadOf(key) : null;
    return load ? { ...result, load } : result;
  };
  try {
    const value = await runner.start(tabId, doc, (k) => { key = k; });
    const undefinedVariables = await undefinedAsked;
    const checks = await checksAfter();
    builder.runFinished(tabId, withLoad({ status: 'success', response: resultText(value), format: 'json', timestamp: now(), undefinedVariables, checks }), doc);
    console.log('Respuesta RunFlow:', value);
    console.log('Proyecto ejecutado correctamente');
  } catch (reason) {
    const undefinedVariables = await undefinedAsked;
    const checks = await checksAfter();
    builder.runFinished(tabId, withLoad({ status: 'error', response: resultText(reason), format: 'text', timestamp: now(), undefinedVariables, checks }), doc);
    // A failed run is an answer the user reads in the terminal, not a fault of the page.
    console.warn('Error RunFlow:', reason);
    console.warn('Error en la ejecución del proyecto');
  }
}
