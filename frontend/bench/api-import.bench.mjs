// Importing an OpenAPI document of 1,000 operations in the API client, as a user does: the file is
// chosen in the import file chooser. Measured in the page: the time from the choice until the
// tree shows the thousand requests, and the longest stretch in that time in which the page could
// not answer input (long tasks). Goals: under 1 s, and no stretch over 100 ms. Several rounds,
// each on a fresh page; prints each and the median. A YAML round of the same document follows,
// reported without a goal.

import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dump } from 'js-yaml';
import { openSession, scratchFolder } from '../tests/harness.mjs';
import { largeOpenApi } from '../tests/fixtures/import/large-openapi.mjs';

const ROUNDS = 5;
const OPERATIONS = 1000;
const GOAL_SHOWN_MS = 1000;
const GOAL_LONGEST_MS = 100;

const doc = largeOpenApi(OPERATIONS);
const scratch = await scratchFolder();
const files = { json: join(scratch.dir, 'large-api.json'), yaml: join(scratch.dir, 'large-api.yaml') };
await writeFile(files.json, JSON.stringify(doc, null, 2));
await writeFile(files.yaml, dump(doc));

const session = await openSession();
const { page } = session;

// One import on a fresh page with empty storage: the Demo collection and the imported one.
async function round(file) {
  await page.evaluate(() => window.localStorage.clear());
  await session.reload();
  await page.click('.app-main-tab[data-view="api"]');
  await page.waitForSelector('#api-tabs .api-tab');
  await page.evaluate((expected) => {
    window.__longest = 0;
    window.__shown = 0;
    window.__start = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (window.__start && entry.startTime + entry.duration > window.__start) {
          window.__longest = Math.max(window.__longest, entry.duration);
        }
      }
    }).observe({ type: 'longtask' });
    const input = document.querySelector('#api-collection-import-file');
    input.addEventListener('change', () => { window.__start = performance.now(); }, { capture: true });
    // The import dialog previews what it read; confirm as soon as it may be confirmed.
    const confirming = setInterval(() => {
      const confirm = document.querySelector('#api-import-confirm');
      if (window.__start && confirm && !confirm.disabled) {
        clearInterval(confirming);
        confirm.click();
      }
    }, 5);
    const tree = document.querySelector('#api-tree');
    new MutationObserver(() => {
      if (!window.__shown && tree.querySelectorAll('.api-tree-item').length >= expected) window.__shown = performance.now();
    }).observe(tree, { childList: true, subtree: true });
  }, OPERATIONS);
  await page.setInputFiles('#api-collection-import-file', file);
  await page.waitForFunction(() => window.__shown > 0, null, { timeout: 120_000 });
  // A long task still running when the tree was shown ends after it: let the page settle.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 200))));
  return page.evaluate(() => ({ shown: window.__shown - window.__start, longest: window.__longest }));
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
let missed = false;
try {
  for (const format of ['json', 'yaml']) {
    const shown = [];
    const longest = [];
    const rounds = format === 'json' ? ROUNDS : 3;
    for (let i = 0; i < rounds; i++) {
      const r = await round(files[format]);
      shown.push(r.shown);
      longest.push(r.longest);
      console.log(`${format} round ${i + 1}: tree shown after ${r.shown.toFixed(0)} ms, longest task ${r.longest.toFixed(0)} ms`);
    }
    const s = median(shown);
    const l = median(longest);
    if (format === 'json') {
      const met = s < GOAL_SHOWN_MS && l <= GOAL_LONGEST_MS;
      missed = !met;
      console.log(`api-import OpenAPI ${OPERATIONS} operations (JSON): median tree shown ${s.toFixed(0)} ms (goal < ${GOAL_SHOWN_MS}), `
        + `longest task ${l.toFixed(0)} ms (goal <= ${GOAL_LONGEST_MS}): ${met ? 'met' : 'not met'}`);
    } else {
      console.log(`api-import OpenAPI ${OPERATIONS} operations (YAML, no goal): median tree shown ${s.toFixed(0)} ms, longest task ${l.toFixed(0)} ms`);
    }
  }
} finally {
  await session.close();
  await scratch.cleanup();
}
if (missed) process.exitCode = 1;
