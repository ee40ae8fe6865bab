// The WritePython member hints popup in Chromium, driven by the keyboard and the mouse, on an
// editor set up as the node dialog sets up its Python editor (tests/fixtures/python-editor.js).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { join } from 'node:path';
import { FRONTEND_DIR, openSession, saveArtifact } from './harness.mjs';

const TIMEOUT = { timeout: 120_000 };

const FIXTURE_HTML = `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>WritePython editor</title>
<link rel="stylesheet" href="/assets/app.css"></head>
<body><main class="fixture"><textarea id="writepy-editor"></textarea></main>
<script type="module" src="/fixture/python-editor.js"></script></body></html>`;

async function fixtureBundle() {
  const result = await build({
    entryPoints: [join(FRONTEND_DIR, 'tests', 'fixtures', 'python-editor.js')],
    bundle: true,
    write: false,
    format: 'esm',
    platform: 'browser',
    logLevel: 'warning',
    external: ['fs', 'path', 'file', 'system'],
  });
  return result.outputFiles[0].text;
}

// What a user sees: whether the popup is open, its entries, and which one is highlighted.
const popup = (page) => page.evaluate(() => {
  const element = document.getElementById('writepy-hints');
  if (!element || element.hidden) return { open: false };
  const entries = [...element.querySelectorAll('.wp-hint')];
  return {
    open: true,
    names: entries.map((entry) => entry.querySelector('.wp-hint-name').textContent),
    docs: entries.map((entry) => entry.querySelector('.wp-hint-doc')?.textContent ?? ''),
    highlighted: entries.findIndex((entry) => entry.classList.contains('wp-hint-active')),
    selected: entries.findIndex((entry) => entry.getAttribute('aria-selected') === 'true'),
  };
});

const text = (page) => page.evaluate(() => window.pythonEditor.getValue());

describe('WritePython member hints', TIMEOUT, () => {
  let session;
  let page;
  let fixtureUrl;

  before(async () => {
    const bundle = await fixtureBundle();
    session = await openSession({
      language: 'es',
      prepare: async (p) => {
        await p.route(/\/fixture\/python-editor\.html(\?.*)?$/, (route) => route.fulfill({ contentType: 'text/html', body: FIXTURE_HTML }));
        await p.route('**/fixture/python-editor.js', (route) => route.fulfill({ contentType: 'text/javascript', body: bundle }));
      },
    });
    page = session.page;
    fixtureUrl = new URL('/fixture/python-editor.html', session.url).href;
  });
  after(async () => { if (session) await session.close(); });

  // A fresh editor holding `code` (set by program, as the dialog does), focused, cursor at the end.
  async function start(code = '', theme = 'dark') {
    await page.goto(`${fixtureUrl}?theme=${theme}`);
    await page.waitForFunction(() => window.pythonEditor && window.pythonHints);
    await page.evaluate((value) => {
      window.pythonEditor.setValue(value);
      window.pythonEditor.focus();
      window.pythonEditor.execCommand('goDocEnd');
    }, code);
  }

  test('x.ap offers append only, under the cursor; Enter inserts it and closes', async () => {
    await start();
    await page.keyboard.type('x = [1]');
    await page.keyboard.press('Enter');
    await page.keyboard.type('x.');
    const all = await popup(page);
    assert.equal(all.open, true);
    assert.equal(all.names.length, 10);
    assert.equal(all.highlighted, 0);
    await page.keyboard.type('ap');
    assert.deepEqual(await popup(page), {
      open: true, names: ['append'], docs: ['list.append(x): agrega x al final de la lista.'], highlighted: 0, selected: 0,
    });
    const placement = await page.evaluate(() => {
      const cursor = document.querySelector('.CodeMirror-cursors .CodeMirror-cursor').getBoundingClientRect();
      const box = document.getElementById('writepy-hints').getBoundingClientRect();
      return { gap: box.top - cursor.bottom, dx: box.left - cursor.left, position: getComputedStyle(document.getElementById('writepy-hints')).position };
    });
    assert.equal(placement.position, 'fixed');
    assert.ok(Math.abs(placement.gap - 2) <= 1.5, `popup top ${placement.gap} px below the cursor`);
    assert.ok(Math.abs(placement.dx) <= 2, `popup left ${placement.dx} px from the cursor`);
    await saveArtifact(page, 'python-hints-dark.png');

    await page.keyboard.press('Enter');
    assert.deepEqual(await popup(page), { open: false });
    assert.equal(await text(page), 'x = [1]\nx.append');
  });

  test('the class example offers v then go; Down and Tab insert the second', async () => {
    await start('class P:\n    def go(self):\n        self.v = 1\np = P()\n');
    assert.deepEqual(await popup(page), { open: false }, 'text set by program opens nothing');
    await page.keyboard.type('p.');
    const shown = await popup(page);
    assert.deepEqual(shown.names, ['v', 'go']);
    assert.deepEqual(shown.docs, ['', '']);
    await page.keyboard.press('ArrowDown');
    assert.equal((await popup(page)).highlighted, 1);
    await page.keyboard.press('Tab');
    assert.deepEqual(await popup(page), { open: false });
    assert.equal(await text(page), 'class P:\n    def go(self):\n        self.v = 1\np = P()\np.go');
  });

  test('Up from the first of three entries highlights the third; Escape closes and changes nothing', async () => {
    await start('flag = True\n', 'light');
    await page.keyboard.type('flag.');
    assert.deepEqual((await popup(page)).names, ['__bool__', '__and__', '__or__']);
    await page.keyboard.press('ArrowUp');
    const up = await popup(page);
    assert.equal(up.highlighted, 2);
    assert.equal(up.selected, 2);
    await saveArtifact(page, 'python-hints-light.png');
    await page.keyboard.press('ArrowDown');
    assert.equal((await popup(page)).highlighted, 0);
    await page.keyboard.press('Escape');
    assert.deepEqual(await popup(page), { open: false });
    assert.equal(await text(page), 'flag = True\nflag.');
    // Closed, the keys are the editor's own again.
    await page.keyboard.press('Enter');
    assert.equal(await text(page), 'flag = True\nflag.\n');
  });

  test('pressing the mouse on an entry inserts it in place of the partial name', async () => {
    await start("s = 'a'\n");
    await page.keyboard.type('s.st');
    assert.deepEqual((await popup(page)).names, ['strip', 'startswith']);
    await page.click('#writepy-hints .wp-hint:nth-child(2)');
    assert.deepEqual(await popup(page), { open: false });
    assert.equal(await text(page), "s = 'a'\ns.startswith");
    // The editor keeps the focus: typing goes on where the member ended.
    await page.keyboard.type('("a")');
    assert.equal(await text(page), "s = 'a'\ns.startswith(\"a\")");
  });

  test('what opens nothing, and what closes the popup', async () => {
    const cases = [
      // [name, code, keys typed or pressed, open at the end]
      ['a letter typed while closed', 'x = [1]\nx.', [['type', 'a']], false],
      ['a dot behind a name of no known type', 'y = load()\n', [['type', 'y.']], false],
      ['a partial that matches nothing', 'x = [1]\n', [['type', 'x.zz']], false],
      ['Home leaves the member', 'x = [1]\n', [['type', 'x.ap'], ['press', 'Home']], false],
      ['a space ends the member', 'x = [1]\n', [['type', 'x.a'], ['type', ' ']], false],
      ['Backspace over the partial widens the list', 'x = [1]\n', [['type', 'x.ap'], ['press', 'Backspace'], ['press', 'Backspace']], true],
      ['ArrowLeft staying inside the member keeps it open', 'x = [1]\n', [['type', 'x.rev'], ['press', 'ArrowLeft'], ['press', 'ArrowLeft']], true],
    ];
    for (const [name, code, steps, open] of cases) {
      await start(code);
      for (const [kind, keys] of steps) {
        if (kind === 'type') await page.keyboard.type(keys);
        else await page.keyboard.press(keys);
      }
      assert.equal((await popup(page)).open, open, name);
    }
    // Two to the left in "x.rev", the member before the cursor is "r" again.
    assert.deepEqual((await popup(page)).names, ['remove', 'reverse']);
  });
});

describe('WritePython member hints in the node dialog', TIMEOUT, () => {
  test('typing in a WritePython node\'s editor opens the popup', async () => {
    const session = await openSession({ language: 'es' });
    try {
      const { page } = session;
      // Place a WritePython node from the palette, then open its dialog by double click.
      const canvas = await page.locator('#canvas-container').boundingBox();
      await page.dragAndDrop('.node-palette [data-node-type="WritePython"]', '#canvas-container', {
        targetPosition: { x: canvas.width / 2, y: canvas.height / 2 },
      });
      await page.dblclick('#canvas-container .node.node-type-writepython .node-title');
      await page.waitForSelector('#node-modal-backdrop', { state: 'visible' });
      await page.click('#writepy-section .CodeMirror');
      await page.keyboard.press('Control+End');
      await page.keyboard.press('Enter');
      await page.keyboard.type('x = [1]');
      await page.keyboard.press('Enter');
      await page.keyboard.type('x.ap');
      assert.deepEqual((await popup(page)).names, ['append']);
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      assert.deepEqual(await popup(page), { open: false });
      // Closing the dialog closes the popup.
      await page.keyboard.type('\nx.');
      assert.equal((await popup(page)).open, true);
      await page.click('#node-modal-cancel');
      assert.deepEqual(await popup(page), { open: false });
    } finally {
      await session.close();
    }
  });
});
