// The canvas model of a builder tab and the rules on it: node defaults and their completion,
// which links are allowed, cloning and deleting, the edge path, the rectangle hit test and the
// Router's branch labels. Pure: no DOM, so it is tested without a browser.

import { t } from '../core/i18n.js';

export const PORTS = Object.freeze(['top', 'right', 'bottom', 'left']);

// Fixed boxes, independent of how large a node is drawn: the nominal box is what the selection
// rectangle and edge midpoints use, the extent box what sizes the canvas.
export const NOMINAL_WIDTH = 220;
export const NOMINAL_HEIGHT = 80;
export const EXTENT_WIDTH = 260;
export const EXTENT_HEIGHT = 100;
export const CANVAS_MARGIN = 200;

// A palette drop puts the node's corner this far above and left of the pointer.
export const DROP_OFFSET_X = 60;
export const DROP_OFFSET_Y = 20;
// A dragged node never goes above or left of this.
export const DRAG_FLOOR = 10;
export const CLONE_OFFSET = 40;
export const ROUTER_CONDITION_CUT = 26;

export const defaultPythonCode = '#Write your Python\ndef main(payload):\n    return payload\n';

export function defaultAuth() {
  return { type: 'none', basicUser: '', basicPass: '', bearerToken: '', apiKeyKey: '', apiKeyValue: '', apiKeyIn: 'header' };
}

export function defaultBody() {
  return { mode: 'none', json: '', xml: '', text: '', sparql: '', urlencoded: [], formData: [], binary: '' };
}

export function defaultEndpointConfig() {
  return { method: 'GET', url: '', params: [], headers: [], auth: defaultAuth(), body: defaultBody() };
}

export function defaultRange() {
  return { enabled: false, start: 0, count: 0 };
}

export function defaultSimulation() {
  return { enabled: false, minDelay: 0, maxDelay: 0 };
}

export function defaultForConfig() {
  return {
    enabled: true,
    lists: [],
    defaultValues: [],
    mainList: '',
    measureTimes: false,
    range: defaultRange(),
    simulation: defaultSimulation(),
  };
}

const PROTECTED_KINDS = new Set(['Start', 'End']);

export function isProtected(node) {
  return Boolean(node) && PROTECTED_KINDS.has(node.type);
}

// A node as the palette creates it.
export function createNode(type, x, y, id) {
  const node = {
    id,
    type,
    name: PROTECTED_KINDS.has(type) ? type : `${type} Node`,
    description: '',
    x,
    y,
    payload: '',
    transformMappings: [],
    calcPyFile: '',
    calcPyTarget: '',
  };
  if (type === 'EndPoint') node.endpoint = defaultEndpointConfig();
  if (type === 'WritePython') node.writePy = { code: defaultPythonCode, exposes: [] };
  if (type === 'ForNode') node.forConfig = defaultForConfig();
  return node;
}

function toNumber(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (value === null || value === undefined || value === '') return 0;
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

// The completion rules: what a node's sub-record must hold before anything reads it. Nodes that
// came from a loaded document may lack them or hold them in a looser shape. Changes the node in
// place and returns it.
export function completeNode(node) {
  if (!node) return node;
  if (node.type === 'EndPoint' && !isRecord(node.endpoint)) node.endpoint = defaultEndpointConfig();
  if (node.type === 'WritePython') {
    if (!isRecord(node.writePy)) node.writePy = { code: defaultPythonCode, exposes: [] };
    if (!node.writePy.code) node.writePy.code = defaultPythonCode;
    if (!Array.isArray(node.writePy.exposes)) node.writePy.exposes = [];
  }
  if (node.type === 'ForNode') {
    if (!isRecord(node.forConfig)) node.forConfig = defaultForConfig();
    const config = node.forConfig;
    if (!Array.isArray(config.lists)) config.lists = [];
    if (!Array.isArray(config.defaultValues)) config.defaultValues = [];
    if (!isRecord(config.range)) config.range = defaultRange();
    if (!isRecord(config.simulation)) config.simulation = defaultSimulation();
    config.range.start = toNumber(config.range.start);
    config.range.count = toNumber(config.range.count);
    config.simulation.minDelay = toNumber(config.simulation.minDelay);
    config.simulation.maxDelay = toNumber(config.simulation.maxDelay);
  }
  return node;
}

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The class that carries a kind's colours: node-type-endpoint, node-type-calc-python, ...
export function nodeTypeClass(type) {
  return `node-type-${String(type ?? '').toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;
}

export function displayName(node) {
  return node.name ? node.name : node.type;
}

// ---- Linking -------------------------------------------------------------------------------

const ROUTING_KINDS = new Set(['Router', 'Parallel']);
const MANY_INCOMING_KINDS = new Set(['Router', 'Parallel', 'EndParallel', 'ForNode', 'EndForNode', 'End']);

// Which rule refuses a link from (from, fromPort) to (to, toPort): its number (1 to 9), or 0
// when the link is allowed. The first rule that applies wins.
export function refusingRule(model, link) {
  const byId = new Map(model.nodes.map((node) => [node.id, node]));
  const source = byId.get(link.from);
  const target = byId.get(link.to);
  const incoming = model.edges.filter((edge) => edge.to === link.to);
  const outgoing = model.edges.filter((edge) => edge.from === link.from);
  const kindOf = (id) => byId.get(id)?.type;

  if (link.from === link.to && link.fromPort === link.toPort) return 1;
  if (ROUTING_KINDS.has(target?.type) && incoming.some((edge) => edge.from !== link.from)) return 2;
  if (source?.type === 'EndParallel' && outgoing.length > 0) return 3;
  if (target?.type === 'ForNode' && source?.type !== 'EndPoint'
      && incoming.some((edge) => kindOf(edge.from) !== 'EndPoint')) return 4;
  if (source?.type === 'ForNode' && (target?.type === 'EndPoint' || outgoing.length > 0)) return 5;
  if (target?.type === 'EndPoint' && incoming.length > 0) return 6;
  if (source?.type === 'EndPoint' && outgoing.length > 0) return 7;
  if (!MANY_INCOMING_KINDS.has(target?.type) && incoming.length > 0) return 8;
  if (!ROUTING_KINDS.has(source?.type) && outgoing.length > 0) return 9;
  return 0;
}

export function canConnect(model, link) {
  return refusingRule(model, link) === 0;
}

// Appends the edge a finished link gesture asks for, unless a rule refuses it or the very same
// edge exists already. Returns the new edge or null.
export function connect(model, link, id) {
  if (!canConnect(model, link)) return null;
  const duplicate = model.edges.some((edge) => edge.from === link.from && edge.to === link.to
    && edge.fromPort === link.fromPort && edge.toPort === link.toPort);
  if (duplicate) return null;
  const edge = { id, from: link.from, to: link.to, fromPort: link.fromPort, toPort: link.toPort };
  model.edges.push(edge);
  return edge;
}

// ---- Drawing ---------------------------------------------------------------------------------

// The path of an edge between two anchors: a straight run out of the source port, then a
// quadratic curve into the target, laid along the axis of the larger distance.
export function edgePath(x1, y1, x2, y2) {
  const dx = Math.abs(x2 - x1);
  const dy = Math.abs(y2 - y1);
  const offset = Math.min(80, Math.max(40, Math.min(dx, dy) / 1.5));
  if (dx > dy) {
    const cx = x2 > x1 ? x1 + offset : x1 - offset;
    return `M ${x1} ${y1} L ${cx} ${y1} Q ${(cx + x2) / 2} ${y2} ${x2} ${y2}`;
  }
  const cy = y2 > y1 ? y1 + offset : y1 - offset;
  return `M ${x1} ${y1} L ${x1} ${cy} Q ${x2} ${(cy + y2) / 2} ${x2} ${y2}`;
}

// The dashed curve that follows the pointer while a link is drawn.
export function previewPath(x1, y1, x2, y2) {
  const dx = x2 - x1;
  const dy = y2 - y1;
  return `M ${x1} ${y1} C ${x1 + dx * 0.35} ${y1 + dy * 0.35} ${x2 - dx * 0.35} ${y2 - dy * 0.35} ${x2} ${y2}`;
}

// The size both canvas layers take so that every node can be scrolled to, or null when there is
// no node (the layers then take the container's visible size).
export function canvasExtent(nodes) {
  if (nodes.length === 0) return null;
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const node of nodes) {
    minX = Math.min(minX, node.x);
    maxX = Math.max(maxX, node.x);
    minY = Math.min(minY, node.y);
    maxY = Math.max(maxY, node.y);
  }
  return {
    width: CANVAS_MARGIN + (maxX + EXTENT_WIDTH - minX) + CANVAS_MARGIN,
    height: CANVAS_MARGIN + (maxY + EXTENT_HEIGHT - minY) + CANVAS_MARGIN,
  };
}

// ---- Router branches ---------------------------------------------------------------------------

function cutText(text, limit) {
  const chars = Array.from(text);
  return chars.length > limit ? `${chars.slice(0, limit).join('')}…` : text;
}

// One row per edge leaving the Router, in edge order: { edgeId, label, kind } with kind
// "default", "condition" or "plain".
export function routerBranches(model, routerId) {
  const byId = new Map(model.nodes.map((node) => [node.id, node]));
  return model.edges.filter((edge) => edge.from === routerId).map((edge) => {
    const target = byId.get(edge.to);
    const name = target ? displayName(target) : edge.to;
    const condition = String(edge.condition ?? '').trim();
    if (edge.isDefault) return { edgeId: edge.id, label: `${name} · ${t('canvas.router.default')}`, kind: 'default' };
    if (condition) return { edgeId: edge.id, label: `${name} · ${cutText(condition, ROUTER_CONDITION_CUT)}`, kind: 'condition' };
    return { edgeId: edge.id, label: name, kind: 'plain' };
  });
}

// ---- Rectangle selection ---------------------------------------------------------------------

// A rectangle from two corners in any order: { left, top, right, bottom }.
export function normaliseRect(x1, y1, x2, y2) {
  return { left: Math.min(x1, x2), top: Math.min(y1, y2), right: Math.max(x1, x2), bottom: Math.max(y1, y2) };
}

// Nodes whose nominal box overlaps the rectangle (touching edges do not count).
export function nodesInRect(nodes, rect) {
  return nodes.filter((node) => node.x < rect.right && node.x + NOMINAL_WIDTH > rect.left
    && node.y < rect.bottom && node.y + NOMINAL_HEIGHT > rect.top).map((node) => node.id);
}

export function nominalAnchor(node, port) {
  switch (port) {
    case 'left': return { x: node.x, y: node.y + NOMINAL_HEIGHT / 2 };
    case 'right': return { x: node.x + NOMINAL_WIDTH, y: node.y + NOMINAL_HEIGHT / 2 };
    case 'top': return { x: node.x + NOMINAL_WIDTH / 2, y: node.y };
    default: return { x: node.x + NOMINAL_WIDTH / 2, y: node.y + NOMINAL_HEIGHT };
  }
}

// Edges whose midpoint between the nominal anchors lies inside the rectangle or on its border.
export function edgesInRect(model, rect) {
  const byId = new Map(model.nodes.map((node) => [node.id, node]));
  return model.edges.filter((edge) => {
    const from = byId.get(edge.from);
    const to = byId.get(edge.to);
    if (!from || !to) return false;
    const a = nominalAnchor(from, edge.fromPort);
    const b = nominalAnchor(to, edge.toPort);
    const mx = (a.x + b.x) / 2;
    const my = (a.y + b.y) / 2;
    return mx >= rect.left && mx <= rect.right && my >= rect.top && my <= rect.bottom;
  }).map((edge) => edge.id);
}

// ---- Cloning and deleting --------------------------------------------------------------------

// Copies the selected nodes other than Start and End (every field, 40 px down and right) and
// every edge between two of them, with new ids from makeId. Returns the ids of the copies.
export function cloneNodes(model, selectedIds, makeId) {
  const byId = new Map(model.nodes.map((node) => [node.id, node]));
  const copies = new Map();
  for (const id of selectedIds) {
    const node = byId.get(id);
    if (!node || isProtected(node) || copies.has(id)) continue;
    const copy = { ...structuredClone(node), id: makeId(), x: node.x + CLONE_OFFSET, y: node.y + CLONE_OFFSET };
    copies.set(id, copy);
  }
  const edges = model.edges.filter((edge) => copies.has(edge.from) && copies.has(edge.to)).map((edge) => ({
    ...structuredClone(edge),
    id: makeId(),
    from: copies.get(edge.from).id,
    to: copies.get(edge.to).id,
  }));
  model.nodes.push(...copies.values());
  model.edges.push(...edges);
  return [...copies.values()].map((copy) => copy.id);
}

// Removes the given nodes other than Start and End, and every edge that touches one of them.
// Returns the ids removed.
export function deleteNodes(model, ids) {
  const doomed = new Set(model.nodes.filter((node) => ids.has(node.id) && !isProtected(node)).map((node) => node.id));
  model.nodes = model.nodes.filter((node) => !doomed.has(node.id));
  model.edges = model.edges.filter((edge) => !doomed.has(edge.from) && !doomed.has(edge.to));
  return doomed;
}

export function deleteEdges(model, ids) {
  model.edges = model.edges.filter((edge) => !ids.has(edge.id));
}

// The label line of the node context menu.
export function nodeMenuLabel(model, selectedIds) {
  const count = selectedIds.size;
  const hasProtected = model.nodes.some((node) => selectedIds.has(node.id) && isProtected(node));
  const key = `${count === 1 ? 'menu.node.one' : 'menu.node.many'}${hasProtected ? 'Protected' : ''}`;
  return t(key, { count });
}

export function edgeMenuLabel(count) {
  return count === 1 ? t('menu.edge.one') : t('menu.edge.many', { count });
}

// ---- WritePython exposed variables -----------------------------------------------------------

const EXPOSE = /@expose\.([A-Za-z_][A-Za-z0-9_]*)/g;

// Every name written as @expose.NAME in the code, once each, in order of first appearance.
export function findExposes(code) {
  const names = [];
  for (const match of String(code ?? '').matchAll(EXPOSE)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
  return names;
}

// The exposed variables the code names, each keeping the type and value of the known record of
// the same name; new names are strings with an empty value.
export function alignExposes(code, known) {
  const byName = new Map();
  for (const record of Array.isArray(known) ? known : []) {
    if (record && !byName.has(record.name)) byName.set(record.name, record);
  }
  return findExposes(code).map((name) => {
    const record = byName.get(name);
    return record ? { name, type: record.type || 'string', value: record.value ?? '' } : { name, type: 'string', value: '' };
  });
}
