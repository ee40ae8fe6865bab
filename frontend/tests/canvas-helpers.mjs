// Canvas gestures for page tests, in canvas coordinates (pixels of the scrolled content): drop a
// palette kind at a point, drag a node by its header, link two ports, drag a selection rectangle.
// Every gesture goes through the real pointer, as a user's would.

// The client point of a canvas point, scrolling the container so that the point is visible.
export async function toClient(page, x, y, { scroll = true } = {}) {
  return page.evaluate(([cx, cy, mayScroll]) => {
    const container = document.getElementById('canvas-container');
    const box = container.getBoundingClientRect();
    const visibleLeft = container.scrollLeft;
    const visibleTop = container.scrollTop;
    if (mayScroll && (cx < visibleLeft || cx > visibleLeft + container.clientWidth - 10)) container.scrollLeft = Math.max(0, cx - 100);
    if (mayScroll && (cy < visibleTop || cy > visibleTop + container.clientHeight - 10)) container.scrollTop = Math.max(0, cy - 100);
    return {
      x: box.left + container.clientLeft + cx - container.scrollLeft,
      y: box.top + container.clientTop + cy - container.scrollTop,
    };
  }, [x, y, scroll]);
}

function centre(box) {
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Drags the palette button of `kind` and drops it at canvas point (x, y). Returns the new node's id.
export async function dropKind(page, kind, x, y) {
  const before = await nodeIds(page);
  const button = page.locator(`.node-button[data-node-type="${kind}"]`);
  await button.scrollIntoViewIfNeeded();
  const source = centre(await button.boundingBox());
  const target = await toClient(page, x, y);
  await page.mouse.move(source.x, source.y);
  await page.mouse.down();
  await page.mouse.move(source.x + 20, source.y + 5, { steps: 2 });
  await page.mouse.move(target.x, target.y, { steps: 4 });
  await page.mouse.up();
  const after = await nodeIds(page);
  const added = after.filter((id) => !before.includes(id));
  if (added.length !== 1) throw new Error(`dropping ${kind} added ${added.length} nodes`);
  return added[0];
}

export function nodeIds(page) {
  return page.$$eval('#canvas .node', (nodes) => nodes.map((node) => node.dataset.id));
}

export function node(page, id) {
  return page.locator(`#canvas .node[data-id="${id}"]`);
}

export async function nodeIdByName(page, name) {
  return page.$eval(`#canvas`, (canvas, wanted) => {
    const found = [...canvas.querySelectorAll('.node')].find((n) => n.querySelector('.node-title').textContent === wanted);
    return found ? found.dataset.id : null;
  }, name);
}

// The node's model position, as drawn.
export function nodePosition(page, id) {
  return node(page, id).evaluate((n) => ({ x: parseFloat(n.style.left), y: parseFloat(n.style.top) }));
}

// Presses the header of a node and moves the pointer by (dx, dy) in steps; modifiers held.
export async function dragNode(page, id, dx, dy, { steps = 5, modifiers = [] } = {}) {
  const header = centre(await node(page, id).locator('.node-header').boundingBox());
  for (const key of modifiers) await page.keyboard.down(key);
  await page.mouse.move(header.x, header.y);
  await page.mouse.down();
  await page.mouse.move(header.x + dx, header.y + dy, { steps });
  await page.mouse.up();
  for (const key of modifiers) await page.keyboard.up(key);
}

// Presses a port and releases over another port (or, with `over: 'node'`, over the target node's
// title, leaving the port to the nearest-port rule).
export async function link(page, fromId, fromPort, toId, toPort) {
  const start = centre(await node(page, fromId).locator(`.port-${fromPort}`).boundingBox());
  const end = toPort === 'node'
    ? centre(await node(page, toId).locator('.node-title').boundingBox())
    : centre(await node(page, toId).locator(`.port-${toPort}`).boundingBox());
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move((start.x + end.x) / 2, (start.y + end.y) / 2, { steps: 3 });
  await page.mouse.move(end.x, end.y, { steps: 3 });
  await page.mouse.up();
}

// Presses the left button at canvas point (x1, y1) on empty canvas and releases at (x2, y2).
export async function dragRect(page, x1, y1, x2, y2) {
  // Both corners are measured after any scrolling that the second one needed.
  await toClient(page, x1, y1);
  await toClient(page, x2, y2);
  const a = await toClient(page, x1, y1, { scroll: false });
  const b = await toClient(page, x2, y2, { scroll: false });
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
}

// The drawn edges: [{ id, from, to, fromPort, toPort }] in drawing order.
export function edges(page) {
  return page.$$eval('#connections .edge-path:not(.preview)', (paths) => paths.map((p) => ({
    id: p.dataset.edgeId, from: p.dataset.from, to: p.dataset.to, fromPort: p.dataset.fromPort, toPort: p.dataset.toPort,
  })));
}

export function selectedNodes(page) {
  return page.$$eval('#canvas .node.selected', (nodes) => nodes.map((n) => n.dataset.id));
}

export function selectedEdges(page) {
  return page.$$eval('#connections .edge-path.selected', (paths) => paths.map((p) => p.dataset.edgeId));
}

export async function openDialog(page, id) {
  await node(page, id).locator('.node-title').dblclick();
  await page.waitForSelector('#node-modal-backdrop.open');
}

// Clicks a canvas spot with no node, to clear a selection without touching anything.
export async function clickEmpty(page, x, y) {
  const p = await toClient(page, x, y);
  await page.mouse.click(p.x, p.y);
}
