// The builder canvas in Chromium against serve mode, driven like a user: palette drops, dragging,
// linking, clicking, rectangles, context menus and keys. One session; each test starts from a
// fresh page (Start and End only).

import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSession } from './harness.mjs';
import {
  clickEmpty, dragNode, dragRect, dropKind, edges, link, node, nodeIds, nodePosition, openDialog,
  selectedEdges, selectedNodes, toClient,
} from './canvas-helpers.mjs';

const TIMEOUT = { timeout: 900_000 };

function near(actual, expected, what) {
  assert.ok(Math.abs(actual.x - expected.x) <= 1 && Math.abs(actual.y - expected.y) <= 1,
    `${what}: ${JSON.stringify(actual)} is not ${JSON.stringify(expected)}`);
}

const startId = (page) => page.$eval('#canvas .node.start', (n) => n.dataset.id);
const endId = (page) => page.$eval('#canvas .node.end', (n) => n.dataset.id);

async function rightClick(page, locator) {
  await locator.click({ button: 'right' });
  await page.waitForSelector('#context-menu:not([hidden])');
  return page.evaluate(() => ({
    label: document.querySelector('#context-menu .context-menu-label').textContent,
    buttons: [...document.querySelectorAll('#context-menu button')].map((b) => b.textContent),
  }));
}

describe('builder canvas', TIMEOUT, () => {
  let session;
  let page;
  before(async () => {
    // A window large enough for every layout below to be seen whole, without scrolling, and to
    // keep clear of the new tab's End, which sits near the bottom of the visible canvas.
    session = await openSession({ language: 'es', viewport: { width: 1280, height: 900 } });
    page = session.page;
  });
  after(async () => { if (session) await session.close(); });
  beforeEach(async () => { await session.reload(); });

  test('sidebar palette, help block and the connection layer', async () => {
    const groups = await page.$$eval('.sidebar .node-group', (list) => list.map((g) => [...g.querySelectorAll('.node-palette [data-node-type]')]
      .map((b) => [b.dataset.nodeType, b.textContent, b.getAttribute('draggable')])));
    assert.deepEqual(groups, [
      [['EndPoint', 'EndPoint', 'true']],
      [['Parallel', 'Parallel', 'true'], ['EndParallel', 'EndParallel', 'true']],
      [['Transform', 'Transform', 'true'], ['Router', 'Router', 'true']],
      [['ForNode', 'ForNode', 'true'], ['EndForNode', 'EndForNode', 'true']],
      [['WritePython', 'WritePython', 'true'], ['Calc Python', 'Calc Python', 'true']],
    ]);
    assert.equal(await page.$$eval('.sidebar-section li', (items) => items.length), 5);
    const marker = await page.$eval('#connections #arrow', (m) => ({
      viewBox: m.getAttribute('viewBox'), refX: m.getAttribute('refX'), refY: m.getAttribute('refY'),
      w: m.getAttribute('markerWidth'), h: m.getAttribute('markerHeight'), orient: m.getAttribute('orient'),
      d: m.querySelector('path').getAttribute('d'),
    }));
    assert.deepEqual(marker, { viewBox: '0 0 10 10', refX: '9', refY: '5', w: '6', h: '6', orient: 'auto', d: 'M0 0 L10 5 L0 10 Z' });
    // The node layer sits above the edges and lets the pointer through except over nodes.
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector('#canvas-container > #connections + #canvas') !== null,
      getComputedStyle(document.getElementById('canvas')).pointerEvents,
    ]), [true, 'none']);
  });

  test('a drop lands at the drop point minus (60, 20); a drag floors at 10 and turns text selection off', async () => {
    // (30, 15) lies under the floating toolbar: the drop goes through it to the canvas.
    const point = await toClient(page, 30, 15);
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).closest('.workspace-toolbar') !== null, point), true);
    const id = await dropKind(page, 'Transform', 30, 15);
    near(await nodePosition(page, id), { x: -30, y: -5 }, 'unclamped drop');
    assert.deepEqual(await node(page, id).evaluate((n) => [n.className, n.querySelector('.node-title').textContent,
      n.querySelector('.node-type-label').textContent, n.querySelector('.node-id-label').textContent,
      n.querySelectorAll('.port').length]), ['node node-type-transform', 'Transform Node', 'Transform', id, 4]);

    const header = await node(page, id).locator('.node-header').boundingBox();
    await page.mouse.move(header.x + 80, header.y + 8);
    await page.mouse.down();
    await page.mouse.move(header.x + 60, header.y + 2, { steps: 3 });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).userSelect), 'none');
    await page.mouse.move(header.x - 200, header.y - 200, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(await nodePosition(page, id), { x: 10, y: 10 });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).userSelect), 'auto');

    const other = await dropKind(page, 'Router', 400, 330);
    near(await nodePosition(page, other), { x: 340, y: 310 }, 'second drop');
    await dragNode(page, other, 50, 30);
    near(await nodePosition(page, other), { x: 390, y: 340 }, 'dragged by (50, 30)');
  });

  test('the canvas grows with its nodes: 200 px margins around 260 x 100 boxes', async () => {
    const start = await nodePosition(page, await startId(page));
    const id = await dropKind(page, 'EndPoint', 560, 500);
    const size = await page.$eval('#canvas', (c) => [parseFloat(c.style.width), parseFloat(c.style.height)]);
    const end = await nodePosition(page, await endId(page));
    const xs = [start.x, end.x, (await nodePosition(page, id)).x];
    const ys = [start.y, end.y, (await nodePosition(page, id)).y];
    assert.ok(Math.abs(size[0] - (400 + Math.max(...xs) + 260 - Math.min(...xs))) < 0.01, `width ${size[0]}`);
    assert.ok(Math.abs(size[1] - (400 + Math.max(...ys) + 100 - Math.min(...ys))) < 0.01, `height ${size[1]}`);
    assert.deepEqual(await page.$eval('#connections', (c) => [parseFloat(c.style.width), parseFloat(c.style.height)]), size);
  });

  // Each scenario drops nodes, then tries links in order; `ok` says whether the link adds an edge.
  const scenarios = [
    {
      name: 'rule 1 and links through two ports of one node; rule 2 and rule 9 around a Router fed by Start',
      nodes: { r: ['Router', 330, 330], t: ['Transform', 620, 330] },
      links: [
        ['r', 'top', 'r', 'top', false],
        ['start', 'right', 'r', 'left', true],
        ['t', 'left', 'r', 'bottom', false],
        ['start', 'bottom', 't', 'top', false],
        ['r', 'right', 't', 'left', true],
      ],
    },
    {
      name: 'rule 8 for a second feeder of a Transform, also from the same Router',
      nodes: { a: ['Router', 80, 330], b: ['Router', 80, 500], t: ['Transform', 450, 420] },
      links: [
        ['a', 'right', 't', 'left', true],
        ['b', 'right', 't', 'bottom', false],
        ['a', 'bottom', 't', 'top', false],
      ],
    },
    {
      name: 'Parallel to End: identical edges once, other ports again; a Router fed by the Parallel',
      nodes: { p: ['Parallel', 80, 330], r: ['Router', 450, 400], x: ['Transform', 450, 520] },
      links: [
        ['p', 'right', 'end', 'left', true],
        ['p', 'right', 'end', 'left', false],
        ['p', 'top', 'end', 'top', true],
        ['p', 'bottom', 'r', 'left', true],
        ['p', 'left', 'r', 'top', true],
        ['x', 'right', 'r', 'right', false],
      ],
    },
    {
      name: 'ForNode: EndPoints feed it freely, one non-EndPoint, never to an EndPoint (rules 4, 5, 6, 7)',
      nodes: { e1: ['EndPoint', 330, 260], f: ['ForNode', 330, 400], e2: ['EndPoint', 620, 260], t1: ['Transform', 40, 400], t2: ['Transform', 40, 520], e3: ['EndPoint', 620, 520] },
      links: [
        ['start', 'bottom', 'e1', 'left', true],
        ['e1', 'bottom', 'f', 'top', true],
        ['e2', 'bottom', 'f', 'right', true],
        ['t1', 'right', 'f', 'left', true],
        ['t2', 'right', 'f', 'bottom', false],
        ['f', 'right', 'e3', 'top', false],
        ['t2', 'right', 'e1', 'top', false],
        ['e1', 'right', 'e2', 'left', false],
      ],
    },
    {
      name: 'EndParallel leaves once (rule 3); End takes many; a ForNode leaves once (rule 5)',
      nodes: { x: ['EndParallel', 80, 330], f: ['ForNode', 380, 330], y: ['EndForNode', 380, 470], t: ['Transform', 80, 470] },
      links: [
        ['x', 'right', 'end', 'bottom', true],
        ['x', 'bottom', 't', 'top', false],
        ['f', 'right', 'end', 'left', true],
        ['f', 'bottom', 'y', 'top', false],
        ['t', 'right', 'y', 'left', true],
      ],
    },
  ];

  for (const scenario of scenarios) {
    test(`links: ${scenario.name}`, async () => {
      const ids = { start: await startId(page), end: await endId(page) };
      for (const [key, [kind, x, y]] of Object.entries(scenario.nodes)) ids[key] = await dropKind(page, kind, x, y);
      const expected = [];
      for (const [from, fromPort, to, toPort, ok] of scenario.links) {
        await link(page, ids[from], fromPort, ids[to], toPort);
        if (ok) expected.push({ from: ids[from], to: ids[to], fromPort, toPort });
        assert.deepEqual((await edges(page)).map(({ id, ...rest }) => rest), expected, `${from}.${fromPort} -> ${to}.${toPort}`);
        assert.equal(await page.$$eval('.linking-source, #connections .preview', (list) => list.length), 0, 'gesture cleaned up');
      }
    });
  }

  test('a link released over a node goes to its nearest port; released on empty canvas, nowhere', async () => {
    const t = await dropKind(page, 'Transform', 420, 400);
    const start = await startId(page);
    const from = await node(page, start).locator('.port-right').boundingBox();
    const bottom = await node(page, t).locator('.port-bottom').boundingBox();
    await page.mouse.move(from.x + 6, from.y + 6);
    await page.mouse.down();
    await page.mouse.move(bottom.x + 6, bottom.y - 40, { steps: 4 });
    assert.equal(await page.$$eval('#connections .edge-path.preview', (list) => list.length), 1, 'preview while linking');
    assert.equal(await node(page, start).evaluate((n) => n.classList.contains('linking-source')), true);
    await page.mouse.move(bottom.x + 6, bottom.y - 6, { steps: 2 });
    await page.mouse.up();
    assert.deepEqual((await edges(page)).map((e) => e.toPort), ['bottom']);

    const end = await endId(page);
    const p = await node(page, end).locator('.port-left').boundingBox();
    const empty = await toClient(page, 300, 560);
    await page.mouse.move(p.x + 6, p.y + 6);
    await page.mouse.down();
    await page.mouse.move(empty.x, empty.y, { steps: 4 });
    await page.mouse.up();
    assert.equal((await edges(page)).length, 1);
  });

  test('edge drawing: anchors on the port sides, the path formula, hit path, arrow and handle', async () => {
    const t = await dropKind(page, 'Transform', 500, 420);
    const start = await startId(page);
    await link(page, start, 'right', t, 'top');
    const drawn = await page.evaluate(([s, tid]) => {
      const origin = document.getElementById('connections').getBoundingClientRect();
      const port = (id, name) => document.querySelector(`#canvas .node[data-id="${id}"] .port-${name}`).getBoundingClientRect();
      const a = port(s, 'right');
      const b = port(tid, 'top');
      const parts = [...document.querySelectorAll('#connections [data-edge-id]')].map((el) => [el.tagName, el.getAttribute('class')]);
      return {
        x1: a.right - origin.left, y1: a.top + a.height / 2 - origin.top,
        x2: b.left + b.width / 2 - origin.left, y2: b.top - origin.top,
        d: document.querySelector('#connections .edge-path').getAttribute('d'),
        hit: document.querySelector('#connections .edge-hit').getAttribute('d'),
        marker: document.querySelector('#connections .edge-path').getAttribute('marker-end'),
        handle: ['cx', 'cy', 'r'].map((k) => Number(document.querySelector('#connections .edge-handle').getAttribute(k))),
        parts,
      };
    }, [start, t]);
    const { x1, y1, x2, y2 } = drawn;
    const dx = Math.abs(x2 - x1);
    const dy = Math.abs(y2 - y1);
    const offset = Math.min(80, Math.max(40, Math.min(dx, dy) / 1.5));
    const expected = dx > dy
      ? `M ${x1} ${y1} L ${x1 + offset} ${y1} Q ${(x1 + offset + x2) / 2} ${y2} ${x2} ${y2}`
      : `M ${x1} ${y1} L ${x1} ${y1 + offset} Q ${x2} ${(y1 + offset + y2) / 2} ${x2} ${y2}`;
    assert.equal(drawn.d, expected);
    assert.equal(drawn.hit, drawn.d);
    assert.equal(drawn.marker, 'url(#arrow)');
    assert.deepEqual(drawn.handle, [(x1 + x2) / 2, (y1 + y2) / 2, 4]);
    assert.deepEqual(drawn.parts, [['path', 'edge-hit'], ['path', 'edge-path'], ['circle', 'edge-handle']]);

    // Moving the target redraws the edge from the new anchors, as a full redraw would.
    await dragNode(page, t, -60, 40);
    const after = await page.$eval('#connections .edge-path', (p) => p.getAttribute('d'));
    assert.notEqual(after, drawn.d);
    await page.evaluate(() => document.querySelector('#theme-toggle').click());
    await page.evaluate(() => document.querySelector('#theme-toggle').click());
    assert.equal(await page.$eval('#connections .edge-path', (p) => p.getAttribute('d')), after);
  });

  test('selecting: click, Ctrl toggle, a body press, and the click that ends a drag', async () => {
    const a = await dropKind(page, 'Transform', 120, 330);
    const b = await dropKind(page, 'Transform', 420, 330);
    const c = await dropKind(page, 'Transform', 420, 470);
    await node(page, a).locator('.node-title').click();
    assert.deepEqual(await selectedNodes(page), [a]);
    await node(page, b).locator('.node-title').click({ modifiers: ['Control'] });
    assert.deepEqual(await selectedNodes(page), [a, b]);
    await node(page, a).locator('.node-title').click({ modifiers: ['Control'] });
    assert.deepEqual(await selectedNodes(page), [b]);

    // A press on the body neither moves the node nor starts a rectangle; its release selects it.
    const before = await nodePosition(page, c);
    const body = await node(page, c).locator('.node-body').boundingBox();
    await page.mouse.move(body.x + 20, body.y + 8);
    await page.mouse.down();
    await page.mouse.move(body.x + 120, body.y + 60, { steps: 4 });
    assert.equal(await page.$$eval('.selection-rect', (list) => list.length), 0);
    await page.mouse.move(body.x + 20, body.y + 8, { steps: 2 });
    await page.mouse.up();
    assert.deepEqual(await nodePosition(page, c), before);
    assert.deepEqual(await selectedNodes(page), [c]);

    // Ctrl-dragging an unselected node moves it alone, and the click ending the drag toggles nothing.
    const cBefore = await nodePosition(page, c);
    await dragNode(page, a, 0, 30, { modifiers: ['Control'] });
    assert.deepEqual(await selectedNodes(page), [c]);
    assert.deepEqual(await nodePosition(page, c), cBefore);

    // Dragging a selected node moves the whole selection.
    await node(page, b).locator('.node-title').click({ modifiers: ['Control'] });
    const bBefore = await nodePosition(page, b);
    await dragNode(page, c, 30, -20);
    near(await nodePosition(page, b), { x: bBefore.x + 30, y: bBefore.y - 20 }, 'selected neighbour moved along');
    assert.deepEqual(new Set(await selectedNodes(page)), new Set([b, c]));
  });

  // As in the window's engine (tests/desktop/webdriver.test.mjs), where a palette drag ends without
  // the release of its press: the first press after a drop links, and after another, a click selects.
  test('the first press after a drop: a link from a port; after another drop, a click that selects', async () => {
    const endpoint = await dropKind(page, 'EndPoint', 470, 330);
    const start = await startId(page);
    await link(page, start, 'right', endpoint, 'left');
    assert.deepEqual((await edges(page)).map(({ from, to, fromPort, toPort }) => ({ from, to, fromPort, toPort })),
      [{ from: start, to: endpoint, fromPort: 'right', toPort: 'left' }]);

    const transform = await dropKind(page, 'Transform', 470, 480);
    await node(page, transform).locator('.node-title').click();
    assert.deepEqual(await selectedNodes(page), [transform]);
  });

  test('rectangle: nodes by overlap while dragging, an edge by its midpoint on release, Delete removes the edge only', async () => {
    const t = await dropKind(page, 'Transform', 130, 420);
    const u = await dropKind(page, 'Transform', 600, 420);
    await link(page, t, 'right', u, 'left');
    const [edge] = await edges(page);
    const tPos = await nodePosition(page, t);
    const uPos = await nodePosition(page, u);
    // Nominal anchors: right of t and left of u, both at y + 40.
    const mid = { x: (tPos.x + 220 + uPos.x) / 2, y: (tPos.y + 40 + uPos.y + 40) / 2 };
    // Started above the drawn path, so that the press lands on empty canvas.
    await dragRect(page, mid.x - 15, mid.y - 40, mid.x + 15, mid.y + 10);
    assert.deepEqual(await selectedEdges(page), [edge.id]);
    assert.deepEqual(await selectedNodes(page), []);
    await page.keyboard.press('Delete');
    assert.deepEqual(await edges(page), []);
    assert.equal((await nodeIds(page)).length, 4);

    // A rectangle that reaches into the left node's nominal box (below the drawn node) selects it.
    await dragRect(page, tPos.x + 100, tPos.y + 70, tPos.x + 160, tPos.y + 120);
    assert.deepEqual(await selectedNodes(page), [t]);
    assert.equal(await page.$$eval('.selection-rect', (list) => list.length), 0);
    await clickEmpty(page, 420, 560);
  });

  test('node menu: labels by count, protected Start/End, delete leaves Start selected; Backspace in a field deletes nothing', async () => {
    const start = await startId(page);
    const a = await dropKind(page, 'Transform', 120, 380);
    const b = await dropKind(page, 'Router', 420, 380);
    await link(page, start, 'bottom', a, 'top');

    assert.deepEqual(await rightClick(page, node(page, start).locator('.node-title')),
      { label: '1 nodo seleccionado (Start/End protegidos)', buttons: ['Editar nodo'] });
    await page.keyboard.press('Escape');
    assert.deepEqual(await rightClick(page, node(page, a).locator('.node-title')),
      { label: '1 nodo seleccionado', buttons: ['Editar nodo', 'Clonar selección', 'Eliminar selección'] });
    await page.click('#context-menu button:has-text("Editar nodo")');
    await page.waitForSelector('#node-modal-backdrop.open');
    assert.equal(await page.inputValue('#node-modal-type'), 'Transform');
    // Backspace inside a field edits the field, not the canvas.
    await page.press('#node-modal-name', 'Backspace');
    await page.click('#node-modal-cancel');
    assert.equal((await nodeIds(page)).length, 4);

    await node(page, start).locator('.node-title').click();
    await node(page, a).locator('.node-title').click({ modifiers: ['Control'] });
    await node(page, b).locator('.node-title').click({ modifiers: ['Control'] });
    assert.deepEqual(await rightClick(page, node(page, b).locator('.node-title')),
      { label: '3 nodos seleccionados (Start/End protegidos)', buttons: ['Clonar selección', 'Eliminar selección'] });
    await page.click('#context-menu button:has-text("Eliminar selección")');
    assert.equal(await page.isHidden('#context-menu'), true);
    assert.deepEqual(await nodeIds(page), [start, await endId(page)]);
    assert.deepEqual(await selectedNodes(page), [start]);
    assert.deepEqual(await edges(page), []);

    // A click outside closes the menu; Delete with only Start selected removes nothing.
    await rightClick(page, node(page, start).locator('.node-title'));
    await clickEmpty(page, 400, 500);
    assert.equal(await page.isHidden('#context-menu'), true);
    await node(page, start).locator('.node-title').click();
    await page.keyboard.press('Backspace');
    assert.equal((await nodeIds(page)).length, 2);

    // From the keyboard: a focused node opens its dialog with Enter.
    await node(page, await endId(page)).focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('#node-modal-backdrop.open');
    assert.equal(await page.inputValue('#node-modal-type'), 'End');
    await page.click('#node-modal-cancel');
  });

  test('cloning copies the selection 40 px away with the edges between copies', async () => {
    const a = await dropKind(page, 'Transform', 120, 330);
    const b = await dropKind(page, 'Transform', 420, 330);
    const c = await dropKind(page, 'EndPoint', 120, 470);
    await link(page, a, 'right', b, 'left');
    await node(page, a).locator('.node-title').click();
    await node(page, b).locator('.node-title').click({ modifiers: ['Control'] });
    await node(page, c).locator('.node-title').click({ modifiers: ['Control'] });
    await rightClick(page, node(page, c).locator('.node-title'));
    await page.click('#context-menu button:has-text("Clonar selección")');
    const ids = await nodeIds(page);
    const copies = ids.slice(5);
    assert.equal(copies.length, 3);
    assert.deepEqual(await selectedNodes(page), copies);
    for (const [original, copy] of [[a, copies[0]], [b, copies[1]], [c, copies[2]]]) {
      const p = await nodePosition(page, original);
      assert.deepEqual(await nodePosition(page, copy), { x: p.x + 40, y: p.y + 40 });
    }
    const drawn = (await edges(page)).map(({ id, ...rest }) => rest);
    assert.deepEqual(drawn, [
      { from: a, to: b, fromPort: 'right', toPort: 'left' },
      { from: copies[0], to: copies[1], fromPort: 'right', toPort: 'left' },
    ]);

    // The edge menu counts the selected connections and deletes them.
    const [first, second] = await edges(page);
    await page.locator(`#connections .edge-handle[data-edge-id="${first.id}"]`).click();
    await page.locator(`#connections .edge-handle[data-edge-id="${second.id}"]`).click({ modifiers: ['Control'] });
    assert.deepEqual(await selectedNodes(page), []);
    assert.deepEqual(await rightClick(page, page.locator(`#connections .edge-handle[data-edge-id="${second.id}"]`)),
      { label: '2 conexiones seleccionadas', buttons: ['Eliminar conexión(es)'] });
    await page.click('#context-menu button');
    assert.deepEqual(await edges(page), []);
  });

  test('Router branch list: empty text, DEFAULT after the target, conditions cut at 26', async () => {
    const r = await dropKind(page, 'Router', 120, 330);
    assert.equal(await node(page, r).locator('.router-branches').evaluate((el) => [el.className, el.textContent].join('|')),
      'router-branches router-branches-empty|Sin rutas configuradas');
    const a = await dropKind(page, 'Transform', 470, 300);
    const b = await dropKind(page, 'Transform', 470, 450);
    await link(page, r, 'right', a, 'left');
    await link(page, r, 'bottom', b, 'left');
    assert.deepEqual(await node(page, r).locator('.router-branch-label').allTextContents(), ['Transform Node', 'Transform Node']);

    await openDialog(page, r);
    const conditions = page.locator('#router-routes-body .router-condition');
    await conditions.nth(0).fill('  .respuesta.estado == "activos"  '); // 30 characters once trimmed
    await conditions.nth(1).fill('.x == 1');
    await page.locator('#router-routes-body .router-default').nth(1).check();
    await page.click('#node-modal-save');
    const rows = await node(page, r).locator('.router-branch').evaluateAll((list) => list.map((row) => [row.className, row.querySelector('.router-branch-label').textContent]));
    assert.deepEqual(rows, [
      ['router-branch router-branch-has', 'Transform Node · .respuesta.estado == "acti…'],
      ['router-branch router-branch-default', 'Transform Node · DEFAULT'],
    ]);
    await openDialog(page, r);
    assert.equal(await conditions.nth(0).inputValue(), '.respuesta.estado == "activos"');
    assert.deepEqual(await page.locator('#router-routes-body .router-default').evaluateAll((list) => list.map((i) => i.checked)), [false, true]);
    await page.click('#node-modal-cancel');
  });

  test('a name with markup is shown as text everywhere it appears', async () => {
    const a = await dropKind(page, 'Router', 120, 330);
    const b = await dropKind(page, 'Transform', 470, 330);
    await link(page, a, 'right', b, 'left');
    const name = `<img src=x onerror="window.__pwned=1"><b>x</b> & 'q'`;
    await openDialog(page, b);
    await page.fill('#node-modal-name', name);
    await page.fill('#node-modal-description', '<i>desc</i>');
    await page.click('#node-modal-save');
    assert.equal(await node(page, b).locator('.node-title').textContent(), name);
    assert.equal(await node(page, b).locator('.node-description').textContent(), '<i>desc</i>');
    assert.equal(await node(page, a).locator('.router-branch-label').textContent(), name);
    await openDialog(page, a);
    assert.equal(await page.locator('#router-routes-body .router-target').textContent(), name);
    await page.click('#node-modal-cancel');
    const t = await dropKind(page, 'Transform', 120, 480);
    await openDialog(page, t);
    await page.click('#transform-add');
    const labels = await page.locator('.transform-source option').allTextContents();
    assert.ok(labels.includes(`${name} (Transform)`), labels.join(' | '));
    await page.click('#node-modal-cancel');
    assert.equal(await page.evaluate(() => [document.querySelectorAll('#canvas img, #canvas b, #node-modal img').length, window.__pwned]).then(JSON.stringify), '[0,null]');
  });
});
