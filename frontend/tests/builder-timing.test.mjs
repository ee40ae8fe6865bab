// The terminal's timing panel in Chromium against serve mode: a ForNode of 200 iterations against
// a local server with known delays, checked against statistics computed here from the result text.

import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { saveArtifact, pageSuite } from './harness.mjs';
import { closeTerminal, edge, loadFlow, loopFlow, node, terminalText } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 240_000 };
const ITERATIONS = 200;
// Iteration i waits (i % 10) * 3 ms before answering: ten groups of twenty, 0 to 27 ms.
const delayOf = (i) => (i % 10) * 3;

// Nearest rank, written out again here rather than taken from the page.
function expectedStats(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const rank = (p) => sorted[Math.ceil((p / 100) * sorted.length) - 1];
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  const ms = (v) => `${Number.isInteger(v) ? v : v.toFixed(1)} ms`;
  return {
    count: String(sorted.length), min: ms(sorted[0]), mean: ms(mean),
    p50: ms(rank(50)), p90: ms(rank(90)), p95: ms(rank(95)), p99: ms(rank(99)), max: ms(sorted.at(-1)),
    raw: { p50: rank(50), p90: rank(90), max: sorted.at(-1) },
  };
}

const panelStats = (page) => page.$eval('.timing-entry', (entry) => {
  const value = (name) => entry.querySelector(`.timing-${name} .timing-stat-value`).textContent;
  return {
    title: entry.querySelector('.timing-entry-title').textContent,
    count: value('count'), errors: value('errors'), min: value('min'), mean: value('mean'),
    p50: value('p50'), p90: value('p90'), p95: value('p95'), p99: value('p99'), max: value('max'),
    bars: [...entry.querySelectorAll('.timing-bar')].map((bar) => ({ from: Number(bar.dataset.from), to: Number(bar.dataset.to), count: Number(bar.dataset.count) })),
  };
});

const editorHeight = (page) => page.$eval('#terminal-editor .CodeMirror', (cm) => cm.getBoundingClientRect().height);

describe('timing panel', TIMEOUT, () => {
  const suite = pageSuite({
    target: (req, res, body) => {
      const i = Number(JSON.parse(body || '{}').i);
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ i }));
      }, Number.isInteger(i) ? delayOf(i) : 0);
    },
  });
  let session;
  let scratch;
  let target;
  before(async () => {
    ({ session, scratch, target } = suite);
    await session.page.waitForSelector('.tab.active');
  });

  test('a ForNode of 200 iterations shows count, percentiles and a histogram that match the result', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, loopFlow('Carga', { count: ITERATIONS, measureTimes: true, url: `${target.url}/delay` }));
    await page.click('#btn-run');
    await page.waitForSelector('#terminal-modal-backdrop.open', { timeout: 60_000 });
    await page.waitForSelector('.terminal-timing[open] .timing-entry');

    const { text } = await terminalText(page);
    const records = JSON.parse(text).loop.call;
    assert.equal(Object.keys(records).length, ITERATIONS);
    const times = Object.values(records).map((record) => record.TIEMPOS);
    const errors = Object.values(records).filter((record) => 'error' in record).length;
    const expected = expectedStats(times);
    // The server's delays show through: each tenth of the calls waits 3 ms longer than the last.
    assert.ok(expected.raw.p50 >= delayOf(4), `p50 ${expected.raw.p50}`);
    assert.ok(expected.raw.p90 >= delayOf(8), `p90 ${expected.raw.p90}`);
    assert.ok(expected.raw.max >= delayOf(9), `max ${expected.raw.max}`);

    const shown = await panelStats(page);
    const { raw, ...cells } = expected;
    void raw;
    assert.deepEqual({ ...shown, bars: undefined }, { title: 'Consulta · call', errors: String(errors), ...cells, bars: undefined });
    assert.equal(await page.textContent('.terminal-timing-summary'), 'Response times (1)');

    // Every call sits in exactly one bar, of one round width, covering the minimum and maximum.
    assert.ok(shown.bars.length > 1);
    assert.equal(shown.bars.reduce((sum, bar) => sum + bar.count, 0), ITERATIONS);
    for (const bar of shown.bars) {
      assert.equal(bar.count, times.filter((t) => t >= bar.from && t < bar.to).length, `${bar.from}-${bar.to}`);
    }
    assert.ok(new Set(shown.bars.map((bar) => bar.to - bar.from)).size === 1);

    // Folding the panel gives its room back to the text; the text is never hidden.
    const withPanel = await editorHeight(page);
    assert.ok(withPanel >= 150, `editor height with the panel ${withPanel}`);
    await page.click('.terminal-timing-summary');
    await page.waitForFunction(() => !document.querySelector('.terminal-timing').open);
    assert.ok(await editorHeight(page) > withPanel);
    await page.click('.terminal-timing-summary');

    await saveArtifact(page, 'terminal-timing-dark.png');
    await closeTerminal(page);
    await page.click('#theme-toggle');
    await page.click('#btn-terminal');
    await page.waitForSelector('.terminal-timing[open] .timing-entry');
    await saveArtifact(page, 'terminal-timing-light.png');
    await closeTerminal(page);
    await page.click('#theme-toggle');
  });

  test('results without measured loops show no panel', async () => {
    const { page } = session;
    const cases = [
      { name: 'Sin tiempos', doc: loopFlow('Sin tiempos', { count: 3, measureTimes: false, url: `${target.url}/delay` }) },
      { name: 'Sin bucle', doc: { name: 'Sin bucle', nodes: [node('s', 'Start', { config: { payload: '{"pedido":{"id":7,"lineas":[1,2,3]}}' } }), node('e', 'End')], edges: [edge('1', 's', 'e')] } },
    ];
    for (const { name, doc } of cases) {
      await loadFlow(session, scratch.dir, doc, `${name}.tulvar`);
      await page.click('#btn-run');
      await page.waitForSelector('#terminal-modal-backdrop.open');
      await page.waitForFunction((title) => document.getElementById('terminal-title').textContent === `Terminal - ${title}`, name);
      assert.equal(await page.isVisible('.terminal-timing'), false, name);
      if (name === 'Sin bucle') {
        await saveArtifact(page, 'terminal-result-dark.png');
        await closeTerminal(page);
        await page.click('#theme-toggle');
        await page.click('#btn-terminal');
        await page.waitForSelector('#terminal-modal-backdrop.open');
        await saveArtifact(page, 'terminal-result-light.png');
        await page.click('#terminal-modal-close');
        await page.click('#theme-toggle');
      } else {
        await closeTerminal(page);
      }
    }
  });
});
