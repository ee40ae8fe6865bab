// Canvas benchmark: a canvas of 300 nodes and 400 edges in Chromium against serve mode.
// Reports the median and 95th percentile of
//  - one pointer move while dragging a node (model update, node move, edge redraw, layout),
//  - opening the node dialog of an EndPoint (double click to a laid-out dialog),
//  - a full redraw of every node and edge (adding one node from the palette), for comparison.
// The canvas is built through the page's own drop and link handlers (synthetic events), so the
// model is exactly what a user would have drawn.

import { openSession } from '../tests/harness.mjs';

const COLUMNS = 20;
const PARALLELS = 150; // 150 Parallel + 140 EndParallel + 10 EndPoint = 300 nodes
const END_PARALLELS = 140;
const ENDPOINTS = 10;
const EDGES = 400;
const MOVES = 300;
const OPENS = 40;
const REDRAWS = 20;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(name, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const median = percentile(sorted, 50);
  return `${name.padEnd(34)} n=${String(samples.length).padStart(3)}  median ${median.toFixed(2)} ms  p95 ${percentile(sorted, 95).toFixed(2)} ms`;
}

const session = await openSession({ viewport: { width: 1600, height: 1000 } });
const { page } = session;
try {
  // Start and End of the first tab stay; 300 more nodes would make 302, so remove nothing and
  // count only what is added: the measured canvas holds 302 nodes and 400 edges.
  await page.evaluate(({ COLUMNS, PARALLELS, END_PARALLELS, ENDPOINTS }) => {
    const container = document.getElementById('canvas-container');
    const kinds = [
      ...Array(PARALLELS).fill('Parallel'),
      ...Array(END_PARALLELS).fill('EndParallel'),
      ...Array(ENDPOINTS).fill('EndPoint'),
    ];
    kinds.forEach((kind, i) => {
      const x = 60 + (i % COLUMNS) * 280;
      const y = 320 + Math.floor(i / COLUMNS) * 130;
      container.scrollLeft = Math.max(0, x - 200);
      container.scrollTop = Math.max(0, y - 200);
      const box = container.getBoundingClientRect();
      const data = new DataTransfer();
      data.setData('text/plain', kind);
      container.dispatchEvent(new DragEvent('drop', {
        bubbles: true,
        cancelable: true,
        dataTransfer: data,
        clientX: box.left + x + 60 - container.scrollLeft,
        clientY: box.top + y + 20 - container.scrollTop,
      }));
    });
  }, { COLUMNS, PARALLELS, END_PARALLELS, ENDPOINTS });

  // Each Parallel feeds EndParallels near it (Parallels may have any number of outgoing edges,
  // EndParallels any number of incoming ones).
  const edgeCount = await page.evaluate(({ PARALLELS, END_PARALLELS, EDGES }) => {
    const nodes = [...document.querySelectorAll('#canvas .node')];
    const parallels = nodes.filter((n) => n.classList.contains('node-type-parallel'));
    const joins = nodes.filter((n) => n.classList.contains('node-type-endparallel'));
    const centre = (el) => {
      const r = el.getBoundingClientRect();
      return { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    };
    const ports = ['right', 'bottom', 'left', 'top'];
    let made = 0;
    for (let k = 0; made < EDGES && k < PARALLELS * 4; k += 1) {
      const source = parallels[k % PARALLELS];
      const target = joins[(k * 7 + Math.floor(k / PARALLELS)) % END_PARALLELS];
      const fromPort = ports[Math.floor(k / PARALLELS) % 4];
      const toPort = ports[(Math.floor(k / PARALLELS) + 2) % 4];
      const sourceId = source.dataset.id;
      const targetId = target.dataset.id;
      const s = document.querySelector(`#canvas .node[data-id="${sourceId}"] .port-${fromPort}`);
      s.scrollIntoView({ block: 'center', inline: 'center' });
      s.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, ...centre(s) }));
      const t = document.querySelector(`#canvas .node[data-id="${targetId}"] .port-${toPort}`);
      t.scrollIntoView({ block: 'center', inline: 'center' });
      window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, ...centre(t) }));
      made = document.querySelectorAll('#connections .edge-path:not(.preview)').length;
    }
    return made;
  }, { PARALLELS, END_PARALLELS, EDGES });
  const nodeCount = await page.$$eval('#canvas .node', (list) => list.length);
  console.log(`canvas: ${nodeCount} nodes (Start and End included), ${edgeCount} edges`);

  // Drag: press a connected Parallel's header, then time each pointer move.
  const moves = await page.evaluate((MOVES) => {
    const node = document.querySelector('#canvas .node.node-type-parallel');
    node.scrollIntoView({ block: 'center', inline: 'center' });
    const header = node.querySelector('.node-header').getBoundingClientRect();
    const x0 = header.left + 40;
    const y0 = header.top + 10;
    node.querySelector('.node-header').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: x0, clientY: y0 }));
    const samples = [];
    for (let i = 0; i < MOVES; i += 1) {
      const dx = 30 * Math.sin(i / 7);
      const dy = 20 * Math.cos(i / 5);
      const t0 = performance.now();
      window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x0 + dx, clientY: y0 + dy }));
      void document.body.offsetHeight; // the layout the move caused
      samples.push(performance.now() - t0);
    }
    window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: x0, clientY: y0 }));
    return samples;
  }, MOVES);

  // Dialog: double click an EndPoint, measure until the dialog is laid out; close with "Cerrar".
  const opens = [];
  for (let i = 0; i < OPENS; i += 1) {
    opens.push(await page.evaluate((index) => {
      const endpoints = document.querySelectorAll('#canvas .node.node-type-endpoint');
      const node = endpoints[index % endpoints.length];
      const title = node.querySelector('.node-title');
      const t0 = performance.now();
      title.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 }));
      void document.getElementById('node-modal').offsetHeight;
      const elapsed = performance.now() - t0;
      document.getElementById('node-modal-cancel').click();
      return elapsed;
    }, i));
  }

  // Full redraw: a palette button press adds one node and redraws everything.
  const redraws = await page.evaluate((REDRAWS) => {
    const samples = [];
    for (let i = 0; i < REDRAWS; i += 1) {
      const button = document.querySelector('.node-button[data-node-type="Transform"]');
      const t0 = performance.now();
      button.click();
      void document.body.offsetHeight;
      samples.push(performance.now() - t0);
    }
    return samples;
  }, REDRAWS);

  console.log(summary('drag: one pointer move', moves));
  console.log(summary('EndPoint dialog: open', opens.slice(1)));
  console.log(`${'EndPoint dialog: first open'.padEnd(34)} ${opens[0].toFixed(2)} ms (creates the three editors)`);
  console.log(summary('full redraw (renderNodes)', redraws));
} finally {
  await session.close();
}
