// Helpers of the builder's page tests: packages sealed by the session's own backend (so a tab's
// flow arrives the way a user loads one, through "Importar Builder"), reading a tab back through
// "Exportar Builder", and what the terminal shows.

import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { callServe, scratchFolder } from './harness.mjs';

export { scratchFolder };

// Calls a bridge method of the session's serve process over HTTP, with its token.
export function bridgeCall(session, method, ...args) {
  return callServe(session.url, method, ...args);
}

// Seals a document with the session's backend and writes it as a file; returns the path.
export async function writePackage(session, dir, fileName, doc) {
  const base64 = await bridgeCall(session, 'ExportBuilderSecure', doc);
  const path = join(dir, fileName);
  await writeFile(path, Buffer.from(base64, 'base64'));
  return path;
}

// Presses "Importar Builder" and picks the file, as a user does.
export async function importFile(page, path) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btn-import')]);
  await chooser.setFiles(path);
}

// Imports a document into the current tab and waits until its name shows on the tab.
export async function loadFlow(session, dir, doc, fileName = 'flow.tulvar') {
  const path = await writePackage(session, dir, fileName, doc);
  await importFile(session.page, path);
  await session.page.waitForFunction(
    (name) => document.querySelector('.tab.active .tab-label')?.textContent === name,
    doc.name || 'Proyecto sin nombre',
  );
}

// Presses "Exportar Builder"; returns the download's file name and the document the package holds
// (opened by the backend again).
export async function exportCurrentTab(session) {
  const [download] = await Promise.all([session.page.waitForEvent('download'), session.page.click('#btn-export')]);
  const bytes = await readFile(await download.path());
  const doc = await bridgeCall(session, 'ImportBuilderSecure', bytes.toString('base64'));
  return { fileName: download.suggestedFilename(), bytes, doc };
}

// The text the terminal's editor shows and its mode.
export function terminalText(page) {
  return page.evaluate(() => {
    const editor = document.querySelector('#terminal-editor .CodeMirror').CodeMirror;
    return { text: editor.getValue(), mode: editor.getOption('mode') };
  });
}

export async function closeTerminal(page) {
  await page.click('#terminal-modal-close');
  await page.waitForSelector('#terminal-modal-backdrop', { state: 'hidden' });
}

export const tabLabels = (page) => page.$$eval('.tab .tab-label', (labels) => labels.map((label) => label.textContent));

// Node records of a flow document, with the fields the page writes.
export function node(id, type, extra = {}) {
  return { id, type, name: extra.name ?? type, description: extra.description ?? '', x: extra.x ?? 40, y: extra.y ?? 40, config: extra.config ?? {} };
}

export function edge(id, from, to, fromPort = 'right', toPort = 'left') {
  return { id, from, to, fromPort, toPort };
}

// Start -> ForNode over 0..count-1, one measured POST each ("Consulta"), -> End.
export function loopFlow(name, { count, url, measureTimes = false, language }) {
  return {
    name,
    ...(language ? { language } : {}),
    nodes: [
      node('s', 'Start', { config: { payload: '{}' } }),
      node('loop', 'ForNode', { name: 'Carga', config: {
        enabled: true, lists: [], defaultValues: [], mainList: 'config.i', measureTimes,
        range: { enabled: true, start: 0, count }, simulation: { enabled: false, minDelay: 0, maxDelay: 0 },
      } }),
      node('loop-end', 'EndForNode'),
      node('e', 'End'),
      node('call', 'EndPoint', { name: 'Consulta', config: {
        method: 'POST', url, params: [], headers: [], auth: { type: 'none' }, body: { mode: 'json', json: '{"i":"config.i"}' },
      } }),
    ],
    edges: [edge('1', 's', 'loop'), edge('2', 'loop', 'loop-end'), edge('3', 'loop-end', 'e'), edge('4', 'call', 'loop')],
  };
}

// One node of every kind, wired so that the Router has routes and the menus have edges.
export function everyKindFlow(url, name = 'Walk') {
  return {
    name,
    nodes: [
      node('s', 'Start', { x: 40, y: 60, config: { payload: '{"a":1}' } }),
      node('r', 'Router', { x: 340, y: 60 }),
      node('t', 'Transform', { x: 640, y: 60, config: { mappings: [{ sourceNodeId: 's', input: 'Start.a', output: 'b' }] } }),
      node('e', 'End', { x: 940, y: 60 }),
      node('p', 'Parallel', { x: 40, y: 260 }),
      node('pe', 'EndParallel', { x: 340, y: 260 }),
      node('f', 'ForNode', { x: 640, y: 260, config: { lists: [{ key: 'config.k', values: ['1'] }], mainList: 'config.k' } }),
      node('fe', 'EndForNode', { x: 940, y: 260 }),
      node('w', 'WritePython', { x: 40, y: 460, config: { code: 'x = @expose.limit\n', exposes: [{ name: 'limit', type: 'int', value: '3' }] } }),
      node('c', 'Calc Python', { x: 340, y: 460, config: { file: 'calc.py', target: '' } }),
      node('ep', 'EndPoint', { x: 640, y: 460, config: {
        method: 'GET', url, params: [{ key: 'q', value: '1' }], headers: [{ key: 'X-A', value: 'b' }], auth: { type: 'basic' }, body: { mode: 'json', json: '{}' },
      } }),
    ],
    edges: [edge('1', 's', 'r'), edge('2', 'r', 't'), edge('3', 't', 'e'), edge('4', 'r', 'e', 'bottom', 'bottom')],
  };
}
