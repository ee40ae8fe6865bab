// A loop under load started from the window, in Chromium against serve mode: while it runs, the
// terminal charts its seconds under the progress line and the charts grow with each poll; once it
// ends, the live charts go and the timing panel keeps the same charts of the whole run. A loop
// whose EndPoint has checks charts its failed checks per second beside requests and failures; a
// loop without checks has no such series.

import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, saveArtifact, until } from './harness.mjs';
import { loadFlow, loopFlow } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 120_000 };
const RATE = 20;
const ITERATIONS = 60; // three seconds at the rate

// Each chart of a place: its kind, how many seconds it holds, whether uPlot drew it, its name.
const chartsIn = (page, place) => page.$$eval(`${place} .load-chart`, (charts) => charts.map((chart) => ({
  kind: [...chart.classList].find((name) => name !== 'load-chart'),
  points: Number(chart.dataset.points),
  drawn: chart.querySelector('canvas') !== null && chart.querySelector('canvas').width > 0,
  name: chart.getAttribute('aria-label'),
})));

describe('load charts', TIMEOUT, () => {
  const suite = pageSuite({
    language: 'es',
    target: (req, res) => setTimeout(() => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"ok":true}');
    }, 5),
  });
  before(async () => {
    await suite.page.waitForSelector('.tab.active');
  });

  test('a rate loop charts its seconds live, then in the timing panel', async () => {
    const { page, session, scratch, target } = suite;
    const flow = loopFlow('Carga', { count: ITERATIONS, measureTimes: true, url: `${target.url}/load` });
    flow.nodes.find((n) => n.id === 'loop').config.load = { mode: 'rate', rate: RATE, maxWorkers: 8 };
    await loadFlow(session, scratch.dir, flow);
    const chartsBefore = await page.evaluate(() => performance.getEntriesByType('resource').filter((r) => r.name.includes('load-charts')).length);
    assert.equal(chartsBefore, 0, 'the chart library is not fetched before a run with a load');

    await page.click('#btn-run');
    await page.click('#btn-terminal');
    await page.waitForSelector('#terminal-load-live .load-chart canvas', { timeout: 15_000 });
    const first = await until('a first second charted', async () => {
      const charts = await chartsIn(page, '#terminal-load-live');
      return charts.length === 3 && charts.every((c) => c.drawn && c.points >= 1) && charts;
    });
    assert.deepEqual(first.map((c) => c.kind), ['load-chart-rate', 'load-chart-latency', 'load-chart-workers']);
    assert.match(first[0].name, /^Peticiones por segundo: peticiones \d+, fallos 0$/);
    assert.match(first[1].name, /^Latencia por segundo \(ms\): p50 /);
    assert.match(first[2].name, /^Trabajadores ocupados: trabajadores \d+$/);
    const later = await until('more seconds charted', async () => {
      const charts = await chartsIn(page, '#terminal-load-live');
      return charts.length === 3 && charts[0].points > first[0].points && charts;
    });
    assert.ok(later.every((c) => c.points === later[0].points), 'the three charts hold the same seconds');
    await saveArtifact(page, 'load-charts-live.png');

    // The run ends: the live charts go, the timing panel holds the whole run.
    await page.waitForSelector('#btn-run:not(.btn-stop)', { timeout: 30_000 });
    await page.waitForSelector('.terminal-timing .load-charts-timing .load-chart canvas', { timeout: 15_000 });
    assert.equal(await page.$eval('#terminal-load-live', (el) => el.hidden && el.children.length === 0), true);
    const after = await until('the timing charts drawn', async () => {
      const charts = await chartsIn(page, '.terminal-timing');
      return charts.length === 3 && charts.every((c) => c.drawn) && charts;
    });
    assert.ok(after[0].points >= later[0].points, `${after[0].points} seconds after the run, ${later[0].points} while it ran`);
    assert.ok(after[0].points >= 3, `a three-second schedule charts ${after[0].points} seconds`);
    assert.match(after[0].name, /^Peticiones por segundo: peticiones \d+, fallos 0$/, 'no checks, no checks series');
    assert.equal(await page.$$eval('.terminal-timing .timing-entry', (list) => list.length), 1, 'the histogram stays beside the charts');
    await saveArtifact(page, 'load-charts-timing.png');
    await page.click('#terminal-modal-close');
  });

  test('a loop with checks charts its failed checks per second, live and in the timing panel', async () => {
    const { page, session, scratch, target } = suite;
    const flow = loopFlow('Carga con checks', { count: ITERATIONS, measureTimes: true, url: `${target.url}/load` });
    flow.nodes.find((n) => n.id === 'loop').config.load = { mode: 'rate', rate: RATE, maxWorkers: 8 };
    // Every answer is a 200 without "nope": one row holds and two fail on each call, so each
    // second has twice as many failed checks as requests.
    const row = (target, op, value) => ({ enabled: true, target, name: '', op, value });
    flow.nodes.find((n) => n.id === 'call').config.checks = [row('status', 'eq', '200'), row('status', 'eq', '201'), row('body', 'contains', 'nope')];
    await loadFlow(session, scratch.dir, flow);

    // The accessible name of the requests chart gives the latest second's values.
    const rateFigures = (name) => {
      const match = /^Peticiones por segundo: peticiones (\d+), fallos (\d+), checks fallidos (\d+)$/.exec(name);
      assert.ok(match, name);
      return { requests: Number(match[1]), failures: Number(match[2]), failedChecks: Number(match[3]) };
    };
    await page.click('#btn-run');
    await page.click('#btn-terminal');
    const live = await until('a second with requests charted', async () => {
      const charts = await chartsIn(page, '#terminal-load-live');
      return charts.length === 3 && charts[0].drawn && /peticiones [1-9]/.test(charts[0].name) && charts;
    });
    const during = rateFigures(live[0].name);
    assert.equal(during.failures, 0);
    assert.equal(during.failedChecks, 2 * during.requests, live[0].name);
    assert.match(live[1].name, /^Latencia por segundo \(ms\): p50 [^,]+, p95 [^,]+, p99 [^,]+$/, 'the other charts keep their series');

    await page.waitForSelector('#btn-run:not(.btn-stop)', { timeout: 30_000 });
    const after = await until('the timing charts drawn', async () => {
      const charts = await chartsIn(page, '.terminal-timing');
      return charts.length === 3 && charts.every((c) => c.drawn) && charts;
    });
    const ended = rateFigures(after[0].name);
    assert.equal(ended.failedChecks, 2 * ended.requests, after[0].name);
    await saveArtifact(page, 'load-charts-checks.png');
    await page.click('#terminal-modal-close');
  });
});
