// Keeping the builder's tabs across starts: the backend stores the workspace (every tab as the
// flow document a package would carry, and which tab is current) and hands it back at the next
// start. The page saves a short while after the user changed something, one save at a time, and
// only when the workspace differs from what the backend already holds. Results of runs are not
// part of it.

import { buildFlowDocument, loadFlowDocument } from './flow-document.js';

// How long after a change the workspace is saved: edits made in a burst (a drag, typing) go in
// one save, and a killed program loses at most about this much work.
export const SAVE_DELAY_MS = 500;

// workspaceOf(entries, current): the workspace the backend keeps, from the tabs' entries
// ({ projectConfig, nodes, edges }, in tab order) and the index of the current one.
export function workspaceOf(entries, current) {
  const tabs = entries.map(({ projectConfig, nodes, edges }) => {
    const doc = buildFlowDocument({ projectConfig, nodes, edges });
    return { name: doc.name, description: doc.description, nodes: doc.nodes, edges: doc.edges };
  });
  return { tabs, current: Math.min(Math.max(0, current), Math.max(0, tabs.length - 1)) };
}

// entriesOf(workspace): the tabs a stored workspace describes, as { entries, current }, or null
// when it holds none. A tab that cannot be read is left out; the current tab falls back to the
// first when it was one of those.
export function entriesOf(workspace) {
  if (!workspace || typeof workspace !== 'object' || !Array.isArray(workspace.tabs)) return null;
  const entries = [];
  let current = 0;
  workspace.tabs.forEach((tab, index) => {
    const loaded = loadFlowDocument(tab);
    if (loaded.error) return;
    if (index === workspace.current) current = entries.length;
    entries.push({ projectConfig: loaded.project, nodes: loaded.nodes, edges: loaded.edges });
  });
  return entries.length > 0 ? { entries, current } : null;
}

// createWorkspaceKeeper({ save, snapshot, delayMs }) -> { start, changed, flush, hold }.
// `snapshot()` gives the workspace as it is now; `save(workspace)` returns a promise. Nothing is
// saved before start(); changed() asks for a save within delayMs; flush() saves now what is not
// saved yet and settles once the backend has it; hold() flushes and then saves nothing more (the
// window is closing).
export function createWorkspaceKeeper({ save, snapshot, delayMs = SAVE_DELAY_MS }) {
  let started = false;
  let held = false;
  let savedText = null; // the workspace the backend holds, as JSON text
  let timer = null;
  let saving = null; // the save under way

  async function flush() {
    clearTimeout(timer);
    timer = null;
    // One save at a time, so an older workspace never lands after a newer one.
    while (saving) await saving;
    if (!started) return;
    const workspace = snapshot();
    const text = JSON.stringify(workspace);
    if (text === savedText) return;
    saving = Promise.resolve()
      .then(() => save(workspace))
      .then(() => { savedText = text; })
      .catch((err) => console.warn('No se pudo guardar el espacio de trabajo:', err))
      .finally(() => { saving = null; });
    await saving;
  }

  return {
    // The backend holds what the page shows now (restored, or nothing worth saving yet).
    start() {
      started = true;
      savedText = JSON.stringify(snapshot());
    },
    changed() {
      if (!started || held || timer) return;
      timer = setTimeout(() => { flush(); }, delayMs);
    },
    flush,
    async hold() {
      held = true;
      await flush();
    },
  };
}
