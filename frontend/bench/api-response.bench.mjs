// How long a long answer takes to show in the API client: a local server answers 5 MB of JSON;
// the time runs from the moment the backend's answer reaches the page to the moment its text is
// in the response panel (and to the next painted frame). Several rounds; prints each and the median.

import { openSession, startTargetServer } from '../tests/harness.mjs';

const ROUNDS = 5;

function bigJson(targetBytes) {
  const items = [];
  let size = 2;
  for (let i = 0; size < targetBytes; i++) {
    const item = {
      id: i,
      name: `Elemento ${i}`,
      email: `user${i}@example.test`,
      active: i % 3 === 0,
      score: (i * 7.31) % 100,
      tags: ['alpha', 'beta', `t${i % 17}`],
      address: { street: `Calle ${i}`, city: 'Montevideo', zip: String(10000 + (i % 9000)) },
    };
    const text = JSON.stringify(item);
    size += text.length + 1;
    items.push(item);
  }
  return JSON.stringify(items);
}

const body = bigJson(5 * 1024 * 1024);
const totalLines = JSON.stringify(JSON.parse(body), null, 2).split('\n').length;
const target = await startTargetServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(body);
});
const session = await openSession();
const { page } = session;
try {
  await page.click('.app-main-tab[data-view="api"]');
  await page.waitForSelector('#api-tabs .api-tab');
  await page.fill('#api-ep-url', `${target.url}/big`);
  // The serve shell compresses with brotli when the browser offers it, which for megabytes takes
  // longer than everything measured here; this bench is about the page, so the bridge call asks
  // for gzip only.
  await page.route('**/bridge/RunEndpoint', (route) => route.continue({
    headers: { ...route.request().headers(), 'accept-encoding': 'gzip' },
  }));
  // Arrival: the end of the bridge call's response (resource timing). Shown: the status line
  // changes, which happens right after the panel took the first slice of the text. Painted: the
  // next frame. Longest task: the longest stretch the page could not answer input, from the
  // arrival until the whole text is in the panel.
  await page.evaluate(() => {
    window.__longest = 0;
    // Long tasks that end after the answer arrived (the previous round's are cleared).
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        const call = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/bridge/RunEndpoint')).pop();
        if (call && entry.startTime + entry.duration > call.responseEnd) window.__longest = Math.max(window.__longest, entry.duration);
      }
    }).observe({ type: 'longtask' });
    new MutationObserver(() => {
      const text = document.querySelector('#api-response-status').textContent;
      if (text.startsWith('OK') && !window.__shown) {
        window.__shown = performance.now();
        requestAnimationFrame(() => setTimeout(() => { window.__painted = performance.now(); }, 0));
      }
    }).observe(document.querySelector('#api-response-status'), { childList: true, characterData: true, subtree: true });
  });

  const shown = [];
  const painted = [];
  const longest = [];
  for (let round = 0; round < ROUNDS; round++) {
    await page.evaluate(() => { window.__shown = 0; window.__painted = 0; window.__longest = 0; performance.clearResourceTimings(); });
    await page.click('#api-send');
    await page.waitForFunction(() => window.__painted > 0, null, { timeout: 120_000 });
    // The rest of the answer goes into the panel in slices after the first is shown; let it finish.
    await page.waitForFunction((lines) => document.querySelector('.api-response-editor .CodeMirror').CodeMirror.lineCount() === lines, totalLines, { timeout: 120_000 });
    const t = await page.evaluate(() => {
      const call = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/bridge/RunEndpoint')).pop();
      return {
        shown: window.__shown - call.responseEnd,
        painted: window.__painted - call.responseEnd,
        longest: window.__longest,
        lines: document.querySelector('.api-response-editor .CodeMirror').CodeMirror.lineCount(),
        whole: performance.now() - call.responseEnd,
      };
    });
    longest.push(t.longest);
    shown.push(t.shown);
    painted.push(t.painted);
    console.log(`round ${round + 1}: text shown ${t.shown.toFixed(1)} ms, painted ${t.painted.toFixed(1)} ms, all lines in by ${t.whole.toFixed(0)} ms, longest task ${t.longest.toFixed(0)} ms (${t.lines} lines)`);
  }
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`api-response 5 MB JSON (${(body.length / 1048576).toFixed(2)} MiB): median arrival->shown ${median(shown).toFixed(1)} ms, arrival->painted ${median(painted).toFixed(1)} ms, longest task ${median(longest).toFixed(0)} ms`);
} finally {
  await session.close();
  await target.close();
}
