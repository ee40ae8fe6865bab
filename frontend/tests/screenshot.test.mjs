// The builder as the software centres show it: a small flow drawn through the real pointer,
// photographed at 1440x900. The picture goes to TULVAR_SCREENSHOTS when set (the committed
// data/screenshots/builder.png is taken that way), else to a temporary folder.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession } from './harness.mjs';
import { dropKind, edges, link } from './canvas-helpers.mjs';

test('a screenshot of the builder with a flow on it', { timeout: 300_000 }, async () => {
  const folder = process.env.TULVAR_SCREENSHOTS || await mkdtemp(join(tmpdir(), 'tulvar-shot-'));
  const session = await openSession({ viewport: { width: 1440, height: 900 } });
  try {
    const { page } = session;
    const start = await page.$eval('#canvas .node.start', (n) => n.dataset.id);
    const end = await page.$eval('#canvas .node.end', (n) => n.dataset.id);
    const login = await dropKind(page, 'EndPoint', 340, 190);
    const shape = await dropKind(page, 'Transform', 650, 320);
    const route = await dropKind(page, 'Router', 960, 450);
    const chain = [[start, login], [login, shape], [shape, route], [route, end]];
    for (const [from, to] of chain) await link(page, from, 'right', to, 'left');
    assert.equal((await edges(page)).length, chain.length);

    await mkdir(folder, { recursive: true });
    const file = join(folder, 'builder.png');
    await page.screenshot({ path: file });
    assert.ok((await stat(file)).size > 10_000, 'a picture, not an empty frame');
  } finally {
    await session.close();
    if (!process.env.TULVAR_SCREENSHOTS) await rm(folder, { recursive: true, force: true });
  }
});
