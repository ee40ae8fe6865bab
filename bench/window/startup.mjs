// Start-up time and memory of the desktop program against a bare WebKitGTK window showing the
// same page (bench/window/bare_window.cpp). The two are started alternately, RUNS times each,
// in fresh homes on the X display of the caller (make bench runs this under xvfb-run):
//
// - first drawn page: from the launch to the first frame drawn with the page's content, as
//   each reports it on standard error ("página dibujada en N ms") and as seen here;
// - memory: proportional set size (PSS, /proc/PID/smaps_rollup) of the window process, the
//   web process and the network process, SETTLE_MS after the first frame.
//
// Prints the median of each figure and every run. usage: node startup.mjs TULVAR BARE_WINDOW

import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import {
  descendants, makeHome, sleep, startProgram, startWindowManager, until,
} from '../../tests/desktop/window-harness.mjs';
import { spawn } from 'node:child_process';

const [tulvar, bare] = process.argv.slice(2);
const RUNS = Number(process.env.RUNS || 5);
const SETTLE_MS = Number(process.env.SETTLE_MS || 4000);

function pssKb(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

async function measure(binary) {
  const home = await makeHome({ language: 'en' });
  const launched = Date.now();
  const child = spawn(binary, [], { cwd: home.home, env: home.env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  // Timed when the line arrives, not at the next poll.
  let line = null;
  let seen = 0;
  child.stderr.on('data', (d) => {
    stderr += d;
    if (!line && (line = /página dibujada en (\d+) ms/.exec(stderr))) seen = Date.now() - launched;
  });
  const exited = new Promise((r) => child.once('exit', r));
  try {
    await until('the first drawn page', () => line, 180);
    await sleep(SETTLE_MS);
    const memory = { window: pssKb(child.pid), web: 0, network: 0, other: 0 };
    for (const pid of descendants(child.pid)) {
      const name = comm(pid);
      // comm is cut at 15 characters: WebKitWebProces, WebKitNetworkPr.
      const kind = /^WebKitWeb/.test(name) ? 'web' : /^WebKitNetwork/.test(name) ? 'network' : 'other';
      memory[kind] += pssKb(pid);
    }
    memory.total = memory.window + memory.web + memory.network + memory.other;
    return { reported: Number(line[1]), seen, memory };
  } finally {
    child.kill('SIGTERM');
    await exited;
    await home.remove();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const mb = (kb) => (kb / 1024).toFixed(1);

const wm = await startWindowManager();
const results = { [tulvar]: [], [bare]: [] };
try {
  // Alternately, so that a change in the machine's load falls on both alike.
  for (let i = 0; i < RUNS; i++) {
    for (const binary of i % 2 ? [bare, tulvar] : [tulvar, bare]) {
      const r = await measure(binary);
      results[binary].push(r);
      console.log(`run ${i + 1} ${basename(binary)}: page drawn ${r.seen} ms after launch; PSS window ${mb(r.memory.window)} MB, ` +
        `web ${mb(r.memory.web)} MB, network ${mb(r.memory.network)} MB, total ${mb(r.memory.total)} MB`);
    }
  }
} finally {
  await wm.stop();
}

const loadavg = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`\nmedians of ${RUNS} alternating runs (load average at the end: ${loadavg}):`);
const summary = {};
for (const binary of [tulvar, bare]) {
  const runs = results[binary];
  const s = {
    seen: median(runs.map((r) => r.seen)),
    window: median(runs.map((r) => r.memory.window)),
    web: median(runs.map((r) => r.memory.web)),
    network: median(runs.map((r) => r.memory.network)),
    total: median(runs.map((r) => r.memory.total)),
  };
  summary[binary] = s;
  console.log(`${basename(binary).padEnd(12)} first drawn page ${s.seen} ms; PSS window ${mb(s.window)} MB, web ${mb(s.web)} MB, ` +
    `network ${mb(s.network)} MB, total ${mb(s.total)} MB`);
}
const ratio = summary[tulvar].seen / summary[bare].seen;
const memoryRatio = summary[tulvar].total / summary[bare].total;
console.log(`tulvar / bare window: start-up ${ratio.toFixed(2)}x (goal <= 1.10), memory ${memoryRatio.toFixed(2)}x (goal <= 1.10)`);
