// Memory of the desktop program across runs: PSS per process (window, web, network) after start,
// then after each of RUNS runs of a flow with a 1,000-iteration loop against a local server, the
// result shown in the page each time (a <pre> that replaces the last one, standing in for the
// terminal until the builder's terminal is on this branch). The program is driven through
// WebKitWebDriver, so it runs with --automation.
//
// usage: node runs.mjs TULVAR (under xvfb-run; make bench runs it)

import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { descendants, makeHome, sleep, startWebDriver, startWindowManager } from '../../tests/desktop/window-harness.mjs';

const RUNS = Number(process.env.RUNS || 10);
const ITERATIONS = 1000;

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
  await sleep(3000);
  line('after start', memoryOf(pid));
  for (let i = 1; i <= RUNS; i++) {
    const shown = await wd.executeAsync(`
      const [doc, done] = arguments;
      window.tulvar.RunFlow(doc).then((text) => {
        let pre = document.getElementById('bench-result');
        if (!pre) { pre = document.createElement('pre'); pre.id = 'bench-result'; document.body.append(pre); }
        pre.textContent = typeof text === 'string' ? text : JSON.stringify(text);
        done(pre.textContent.length);
      }, (error) => done('error: ' + error.message));
    `, flow);
    if (typeof shown !== 'number') throw new Error(`run ${i}: ${shown}`);
    await sleep(1000);
    line(`after run ${i}`, memoryOf(pid));
  }
} finally {
  await wd.close();
  await wm.stop();
  await home.remove();
  server.close();
}
