// Memory of the desktop program across runs: PSS per process (window, web, network) after start,
// then after each of RUNS runs of a flow with a 1,000-iteration loop against a local server. The
// flow is opened as a user opens one ("Importar Builder"), each run is started from "Ejecutar"
// and its result shown in the terminal, which is closed again before the figures are taken. The
// program is driven through WebKitWebDriver, so it runs with --automation. The figures are taken
// SETTLE_MS after each run: sooner, the web process's figure is mostly garbage not yet collected
// (a sawtooth of some 40 MB) and says little about what the page keeps.
//
// usage: [RUNS=10] [SETTLE_MS=6000] TULVAR=build/tulvar node runs.mjs (under xvfb-run; make bench runs it)

import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { descendants, makeHome, sleep, startWebDriver, startWindowManager, until } from '../../tests/desktop/window-harness.mjs';

const RUNS = Number(process.env.RUNS || 10);
const ITERATIONS = 1000;
// How long the program is left idle after each run before its figures are taken.
const SETTLE_MS = Number(process.env.SETTLE_MS || 6000);

function pss(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
function memoryOf(pid) {
  const m = { window: pss(pid), web: 0, network: 0 };
  for (const child of descendants(pid)) {
    const name = readFileSync(`/proc/${child}/comm`, 'utf8').trim();
    if (/^WebKitWeb/.test(name)) m.web += pss(child);
    else if (/^WebKitNetwork/.test(name)) m.network += pss(child);
  }
  m.total = m.window + m.web + m.network;
  return m;
}
const mb = (kb) => (kb / 1024).toFixed(1);
const line = (label, m) => console.log(`${label.padEnd(14)} window ${mb(m.window)} MB, web ${mb(m.web)} MB, ` +
  `network ${mb(m.network)} MB, total ${mb(m.total)} MB`);

const server = createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.setHeader('Content-Type', 'application/json');
    res.end('{"ok":true}');
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/item`;

const node = (id, type, config = {}) => ({ id, type, name: id, config });
const flow = {
  id: 'memoria', name: 'memoria',
  nodes: [
    node('s', 'Start', { payload: '' }),
    node('f', 'ForNode', { enabled: true, mainList: 'config.i', measureTimes: true,
      range: { enabled: true, start: 0, count: ITERATIONS } }),
    node('ef', 'EndForNode'), node('e', 'End'),
    node('m', 'EndPoint', { method: 'POST', url, body: { mode: 'json', json: '{"i": "config.i"}' } }),
  ],
  edges: [
    { id: 's-f', from: 's', to: 'f' }, { id: 'f-ef', from: 'f', to: 'ef' }, { id: 'ef-e', from: 'ef', to: 'e' },
    { id: 'm-f', from: 'm', to: 'f' },
  ],
};

const wm = await startWindowManager();
const home = await makeHome({ language: 'en' });
const wd = await startWebDriver(home);
try {
  const pid = wd.programPid();
  // The package is sealed by the program's own backend, then chosen in the page's file input.
  const sealed = await wd.executeAsync(`const [doc, done] = arguments;
    window.tulvar.ExportBuilderSecure(doc).then(done, (error) => done('error: ' + error.message));`, flow);
  if (sealed.startsWith('error: ')) throw new Error(sealed);
  const file = join(home.home, 'memoria.tulvar');
  await writeFile(file, Buffer.from(sealed, 'base64'));
  await wd.sendKeys(await wd.find('#json-file-input'), file);
  await until('the opened flow', () => wd.execute("return document.querySelectorAll('#canvas .node').length === 5"), 60);
  await sleep(3000);
  line('after start', memoryOf(pid));
  const run = await wd.find('#btn-run');
  const figures = [];
  for (let i = 1; i <= RUNS; i++) {
    await wd.click(run);
    await until(`the terminal of run ${i}`, () => wd.execute(
      "return document.getElementById('terminal-modal-backdrop')?.classList.contains('open')"), 600);
    const status = await wd.execute("return document.querySelector('#terminal-status .terminal-status-text').textContent");
    if (status !== 'success') throw new Error(`run ${i}: ${status}`);
    if (i === 1) {
      const chars = await wd.execute("return document.querySelector('#terminal-editor .CodeMirror').CodeMirror.getValue().length");
      console.log(`the terminal shows ${(chars / 1024).toFixed(0)} K characters per run`);
    }
    await wd.click(await wd.find('#terminal-modal-close'));
    await sleep(SETTLE_MS);
    const m = memoryOf(pid);
    figures.push(m);
    line(`after run ${i}`, m);
  }
  // The web process's figure is a sawtooth (its garbage is collected when the engine chooses):
  // growth is the least-squares slope from run 2 on, where the first run's one-off costs are paid.
  const slope = (key) => {
    const ys = figures.slice(1).map((m) => m[key]);
    const xs = ys.map((_, k) => k);
    const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
    const my = ys.reduce((a, b) => a + b, 0) / ys.length;
    const num = xs.reduce((a, x, k) => a + (x - mx) * (ys[k] - my), 0);
    const den = xs.reduce((a, x) => a + (x - mx) ** 2, 0);
    return den ? num / den : 0;
  };
  if (figures.length >= 3) {
    console.log(`growth per run from run 2: window ${mb(slope('window'))} MB, web ${mb(slope('web'))} MB, ` +
      `network ${mb(slope('network'))} MB, total ${mb(slope('total'))} MB`);
  }
} finally {
  await wd.close();
  await wm.stop();
  await home.remove();
  server.close();
}
