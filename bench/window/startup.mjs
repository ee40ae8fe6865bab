// Start-up time and memory of the desktop program against a bare WebKitGTK window showing the
// same page (bench/window/bare_window.cpp). Three are started in turn, RUNS times each, in fresh
// homes on the X display of the caller (make bench runs this under xvfb-run): the program, the
// bare window with the page's script, and the bare window without it (--no-script):
//
// - first drawn page: from the launch to the first frame drawn with the page's content, as
//   each reports it on standard error ("página dibujada en N ms") and as seen here. For the
//   program that is its first usable page (the builder drawn with its first tab, its canvas and
//   palette, the header wired); for the bare window without the script (and its chunks), the
//   engine's first paint of the page's header, the yardstick of the start-up goal: everything
//   the program adds (its shell and the page's own script);
// - memory: proportional set size (PSS, /proc/PID/smaps_rollup) of the window process, the
//   web process and the network process, SETTLE_MS after the first frame; the yardstick is the
//   bare window with the page's script (the same page, started).
//
// Prints the median of each figure and every run, and ends with status 1 when a goal is not met
// (make bench then lists it as missed). usage: node startup.mjs TULVAR BARE_WINDOW

import { readFileSync } from 'node:fs';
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

// The goals, as ratios of the program's figure to its yardstick's.
const START_GOAL = 1.15;
const MEMORY_GOAL = 1.10;

async function measure({ binary, args }) {
  const home = await makeHome({ language: 'en' });
  const launched = Date.now();
  const child = spawn(binary, args, { cwd: home.home, env: home.env, stdio: ['ignore', 'ignore', 'pipe'] });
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

const contenders = [
  { name: 'tulvar', binary: tulvar, args: [] },
  { name: 'bare page', binary: bare, args: [] },
  { name: 'bare header', binary: bare, args: ['--no-script'] },
];
const results = new Map(contenders.map((c) => [c, []]));
const wm = await startWindowManager();
try {
  // In turn, each round in another order, so that a change in the machine's load falls on all alike.
  for (let i = 0; i < RUNS; i++) {
    const order = contenders.map((_, k) => contenders[(k + i) % contenders.length]);
    for (const contender of i % 2 ? order.reverse() : order) {
      const r = await measure(contender);
      results.get(contender).push(r);
      console.log(`run ${i + 1} ${contender.name}: page drawn ${r.seen} ms after launch; PSS window ${mb(r.memory.window)} MB, ` +
        `web ${mb(r.memory.web)} MB, network ${mb(r.memory.network)} MB, total ${mb(r.memory.total)} MB`);
    }
  }
} finally {
  await wm.stop();
}

const loadavg = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`\nmedians of ${RUNS} runs in turn (load average at the end: ${loadavg}):`);
const summary = new Map();
for (const contender of contenders) {
  const runs = results.get(contender);
  const s = {
    seen: median(runs.map((r) => r.seen)),
    window: median(runs.map((r) => r.memory.window)),
    web: median(runs.map((r) => r.memory.web)),
    network: median(runs.map((r) => r.memory.network)),
    total: median(runs.map((r) => r.memory.total)),
  };
  summary.set(contender, s);
  console.log(`${contender.name.padEnd(12)} first drawn page ${s.seen} ms; PSS window ${mb(s.window)} MB, web ${mb(s.web)} MB, ` +
    `network ${mb(s.network)} MB, total ${mb(s.total)} MB`);
}
const [program, page, header] = contenders.map((c) => summary.get(c));
const ratio = program.seen / header.seen;
const memoryRatio = program.total / page.total;
console.log(`start-up: tulvar's first usable page / the bare window's first paint of the header ${ratio.toFixed(2)}x ` +
  `(goal <= ${START_GOAL.toFixed(2)}: ${ratio <= START_GOAL ? 'met' : 'not met'})`);
console.log(`memory: tulvar / the bare window with the page ${memoryRatio.toFixed(2)}x ` +
  `(goal <= ${MEMORY_GOAL.toFixed(2)}: ${memoryRatio <= MEMORY_GOAL ? 'met' : 'not met'})`);
if (!(ratio <= START_GOAL && memoryRatio <= MEMORY_GOAL)) process.exitCode = 1;
