// The canvas: palette drops, node and edge drawing, selection, moving, linking, the node and
// edge menus, cloning and deleting. The model lives in state.nodes / state.edges; every
// structural change redraws all nodes, and a drag moves node elements in place.

import { clear, elt, svg } from '../core/dom.js';
import { newId } from '../core/ids.js';
import {
  DRAG_FLOOR, DROP_OFFSET_X, DROP_OFFSET_Y, PORTS, canvasExtent, cloneNodes,
  connect, createNode, deleteEdges, deleteNodes, displayName, edgeMenuLabel, edgePath, edgesInRect,
  isProtected, nodeMenuLabel, nodeTypeClass, nodesInRect, normaliseRect, previewPath, routerBranches,
} from './model.js';
import { buildPalette } from './palette.js';
import { contextMenuKind, hideContextMenu, showContextMenu } from '../core/context-menu.js';
import { lazily } from '../core/lazy.js';
import { copyText } from '../core/clipboard.js';
import { looksLikeCurl } from '../api/import/curl-detect.js';

// A click that ends a drag which moved the pointer further than this changes nothing.
const CLICK_SLOP = 2;
// A rectangle narrower or lower than this selects no edges on release.
const RECT_EDGE_MIN = 3;

const BRANCH_CLASS = { default: 'router-branch-default', condition: 'router-branch-has', plain: '' };

function isTyping(target) {
  return target instanceof Element
    && (target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') !== null);
}

// mountCanvas({ sidebar, workspace, container }, state, context) draws into the given elements
// and returns { renderNodes, drawEdges, resetInteraction, openNodeDialog }.
export function mountCanvas(elements, state, context) {
  const { sidebar, workspace, container } = elements;
  const t = context.t || ((key) => key);

  const edgeGroup = svg('g', { class: 'edge-layer' });
  const connections = svg('svg', { id: 'connections', class: 'connections', 'aria-hidden': 'true' },
    svg('defs', {},
      svg('marker', { id: 'arrow', viewBox: '0 0 10 10', refX: '9', refY: '5', markerWidth: '6', markerHeight: '6', orient: 'auto' },
        svg('path', { d: 'M0 0 L10 5 L0 10 Z', class: 'arrow-head' }))),
    edgeGroup);
  const nodeLayer = elt('div', { id: 'canvas', class: 'canvas' });
  container.append(connections, nodeLayer);

  const nodeElements = new Map(); // node id -> element
  const edgeElements = new Map(); // edge id -> { hit, path, handle }
  let link = null; // { from, fromPort, x, y, preview, sourceElement }
  let drag = null; // { moved: [{ node, element, dx, dy }], startX, startY, movedFar }
  let rect = null; // { x, y, element }
  let suppressClick = false;

  // The node dialog, with its editors, is a chunk of its own: made when a node is first opened.
  const nodeDialog = lazily(() => import('./dialog.js')
    .then(({ mountNodeDialog }) => mountNodeDialog({ state, bridge: context.bridge, renderNodes: () => renderNodes() })));
  const dialog = {
    open(id) {
      nodeDialog.load().then((made) => made.open(id), (err) => console.error('No se pudo abrir el diálogo del nodo:', err));
    },
  };

  buildPalette(sidebar, t, (kind) => addNodeInView(kind));

  // ---- Coordinates -------------------------------------------------------------------------

  // Canvas coordinates: the pointer relative to the top-left corner of the scrolled content.
  function canvasPoint(event) {
    const box = container.getBoundingClientRect();
    return {
      x: event.clientX - box.left - container.clientLeft + container.scrollLeft,
      y: event.clientY - box.top - container.clientTop + container.scrollTop,
    };
  }

  function portCentre(port, origin) {
    const box = port.getBoundingClientRect();
    return { x: box.left + box.width / 2 - origin.left, y: box.top + box.height / 2 - origin.top };
  }

  function anchorOf(nodeId, portName, origin) {
    const port = nodeElements.get(nodeId)?.querySelector(`.port-${portName}`);
    if (!port) return null;
    const box = port.getBoundingClientRect();
    const left = box.left - origin.left;
    const top = box.top - origin.top;
    switch (portName) {
      case 'top': return { x: left + box.width / 2, y: top };
      case 'bottom': return { x: left + box.width / 2, y: top + box.height };
      case 'left': return { x: left, y: top + box.height / 2 };
      default: return { x: left + box.width, y: top + box.height / 2 };
    }
  }

  // ---- Drawing -----------------------------------------------------------------------------

  function buildNode(node) {
    const classes = ['node', nodeTypeClass(node.type)];
    if (node.type === 'Start') classes.push('start');
    if (node.type === 'End') classes.push('end');
    const body = elt('div', { class: 'node-body' },
      elt('div', { class: 'node-id-label' }, node.id),
      node.description ? elt('div', { class: 'node-description' }, node.description) : null);
    if (node.type === 'Router') body.append(buildBranches(node));
    // Nodes take the keyboard focus so that Enter opens their dialog without a pointer.
    const element = elt('div', {
      class: classes,
      dataset: { id: node.id },
      style: { left: `${node.x}px`, top: `${node.y}px` },
      tabIndex: 0,
      'aria-label': `${displayName(node)} (${node.type})`,
    },
      elt('div', { class: 'node-header' },
        elt('div', { class: 'node-title', title: displayName(node) }, displayName(node)),
        elt('div', { class: 'node-type-label' }, node.type)),
      body,
      PORTS.map((port) => elt('div', { class: ['port', `port-${port}`], dataset: { port } })));
    return element;
  }

  function buildBranches(node) {
    const branches = routerBranches(state, node.id);
    if (branches.length === 0) return elt('div', { class: 'router-branches router-branches-empty' }, t('canvas.router.none'));
    return elt('div', { class: 'router-branches' }, branches.map((branch) => elt('div',
      { class: ['router-branch', BRANCH_CLASS[branch.kind]], dataset: { edgeRef: branch.edgeId } },
      elt('span', { class: 'router-branch-triangle' }),
      elt('span', { class: 'router-branch-label' }, branch.label))));
  }

  function renderNodes() {
    clear(nodeLayer);
    nodeElements.clear();
    for (const node of state.nodes) {
      const element = buildNode(node);
      nodeElements.set(node.id, element);
      nodeLayer.append(element);
    }
    if (link) {
      link.sourceElement = nodeElements.get(link.from) || null;
      link.sourceElement?.classList.add('linking-source');
    }
    applyNodeSelection();
    fitCanvas();
    drawEdges();
  }

  function fitCanvas() {
    const extent = canvasExtent(state.nodes);
    const width = extent ? `${extent.width}px` : `${container.clientWidth}px`;
    const height = extent ? `${extent.height}px` : `${container.clientHeight}px`;
    for (const layer of [nodeLayer, connections]) {
      layer.style.width = width;
      layer.style.height = height;
      layer.style.minWidth = width;
      layer.style.minHeight = height;
    }
  }

  function edgeGeometry(edge, origin) {
    const a = anchorOf(edge.from, edge.fromPort, origin);
    const b = anchorOf(edge.to, edge.toPort, origin);
    if (!a || !b) return null;
    return { d: edgePath(a.x, a.y, b.x, b.y), mx: (a.x + b.x) / 2, my: (a.y + b.y) / 2 };
  }

  function drawEdges() {
    clear(edgeGroup);
    edgeElements.clear();
    const origin = connections.getBoundingClientRect();
    const fragment = document.createDocumentFragment();
    for (const edge of state.edges) {
      const geometry = edgeGeometry(edge, origin);
      if (!geometry) continue;
      const selected = state.selectedEdges.has(edge.id);
      const data = { edgeId: edge.id };
      const parts = {
        hit: svg('path', { class: 'edge-hit', d: geometry.d, dataset: data }),
        path: svg('path', {
          class: ['edge-path', selected && 'selected'],
          d: geometry.d,
          'marker-end': 'url(#arrow)',
          dataset: { ...data, from: edge.from, to: edge.to, fromPort: edge.fromPort, toPort: edge.toPort },
        }),
        handle: svg('circle', { class: ['edge-handle', selected && 'selected'], cx: geometry.mx, cy: geometry.my, r: selected ? 5 : 4, dataset: data }),
      };
      edgeElements.set(edge.id, parts);
      fragment.append(parts.hit, parts.path, parts.handle);
    }
    edgeGroup.append(fragment);
  }

  // During a drag only the edges of the moved nodes change; their elements are updated in place,
  // which draws exactly what drawEdges would.
  function redrawEdgesOf(nodeIds) {
    const origin = connections.getBoundingClientRect();
    for (const edge of state.edges) {
      if (!nodeIds.has(edge.from) && !nodeIds.has(edge.to)) continue;
      const parts = edgeElements.get(edge.id);
      const geometry = parts && edgeGeometry(edge, origin);
      if (!geometry) continue;
      parts.hit.setAttribute('d', geometry.d);
      parts.path.setAttribute('d', geometry.d);
      parts.handle.setAttribute('cx', geometry.mx);
      parts.handle.setAttribute('cy', geometry.my);
    }
  }

  function applyNodeSelection() {
    for (const [id, element] of nodeElements) element.classList.toggle('selected', state.selectedNodes.has(id));
  }

  function applyEdgeSelection() {
    for (const [id, parts] of edgeElements) {
      const selected = state.selectedEdges.has(id);
      parts.path.classList.toggle('selected', selected);
      parts.handle.classList.toggle('selected', selected);
      parts.handle.setAttribute('r', selected ? 5 : 4);
    }
  }

  function applySelection() {
    applyNodeSelection();
    applyEdgeSelection();
  }

  function setSet(set, ids) {
    set.clear();
    for (const id of ids) set.add(id);
  }

  // ---- Creating ----------------------------------------------------------------------------

  function addNode(kind, x, y) {
    state.nodes.push(createNode(kind, x, y, newId()));
    renderNodes();
  }

  // A palette button pressed rather than dragged: the node goes near the top left of the visible
  // part of the canvas, moved down until it covers no other node's corner.
  function addNodeInView(kind) {
    const x = container.scrollLeft + 40;
    let y = container.scrollTop + 40;
    for (let i = 0; i < 50 && state.nodes.some((node) => node.x === x && node.y === y); i += 1) y += 30;
    addNode(kind, x, y);
  }

  // The whole workspace takes drops: the toolbar floats over the canvas's top-left corner, and a
  // node dropped on it lands on the canvas beneath, at the drop point like anywhere else.
  workspace.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  workspace.addEventListener('drop', (event) => {
    event.preventDefault();
    const kind = event.dataTransfer.getData('text/plain');
    if (!kind) return;
    const point = canvasPoint(event);
    addNode(kind, point.x - DROP_OFFSET_X, point.y - DROP_OFFSET_Y);
  });

  // ---- Gestures ----------------------------------------------------------------------------

  // WebKitGTK ends a palette drag without the pointerup of the press that began it: it still counts
  // that press as held, and the next press arrives as a pointermove whose `button` is 0 (a chorded
  // press) instead of a pointerdown. After a drop, until a real pointerdown or pointerup, such a
  // move is taken as the press it is.
  let staleDragPress = false;
  sidebar.addEventListener('dragend', () => { staleDragPress = true; });
  workspace.addEventListener('drop', () => { staleDragPress = true; });
  window.addEventListener('pointerup', () => { staleDragPress = false; }, true);
  container.addEventListener('pointerdown', (event) => {
    staleDragPress = false;
    pressed(event);
  });
  container.addEventListener('pointermove', (event) => {
    if (!staleDragPress || event.button !== 0 || (event.buttons & 1) !== 1) return;
    staleDragPress = false;
    pressed(event);
  });

  function pressed(event) {
    // A press elsewhere (or a scroll) after a drag leaves no stale suppression behind.
    if (!drag && !link) suppressClick = false;
    if (event.button !== 0) return;
    const target = event.target;
    const port = target.closest('.port');
    if (port) {
      startLink(event, port);
      return;
    }
    const header = target.closest('.node-header');
    if (header) {
      startDrag(event, header.closest('.node'));
      return;
    }
    if (target.closest('.node, [data-edge-id], .context-menu')) return;
    startRect(event);
  }

  function startDrag(event, element) {
    hideContextMenu();
    const id = element.dataset.id;
    const multi = event.ctrlKey || event.metaKey;
    if (!multi && !state.selectedNodes.has(id)) {
      setSet(state.selectedNodes, [id]);
      state.selectedEdges.clear();
      applySelection();
    }
    const ids = state.selectedNodes.has(id) ? [...state.selectedNodes] : [id];
    const point = canvasPoint(event);
    const moved = ids.map((nodeId) => state.nodes.find((node) => node.id === nodeId)).filter(Boolean)
      .map((node) => ({ node, element: nodeElements.get(node.id), dx: point.x - node.x, dy: point.y - node.y }));
    drag = { moved, ids: new Set(moved.map((m) => m.node.id)), startX: event.clientX, startY: event.clientY, movedFar: false };
    document.body.classList.add('builder-dragging');
    event.preventDefault();
    window.addEventListener('pointermove', onDragMove);
    window.addEventListener('pointerup', endDrag, { once: true });
  }

  function onDragMove(event) {
    if (!drag) return;
    if (Math.abs(event.clientX - drag.startX) > CLICK_SLOP || Math.abs(event.clientY - drag.startY) > CLICK_SLOP) drag.movedFar = true;
    const point = canvasPoint(event);
    for (const item of drag.moved) {
      item.node.x = Math.max(DRAG_FLOOR, point.x - item.dx);
      item.node.y = Math.max(DRAG_FLOOR, point.y - item.dy);
      if (item.element) {
        item.element.style.left = `${item.node.x}px`;
        item.element.style.top = `${item.node.y}px`;
      }
    }
    fitCanvas();
    redrawEdgesOf(drag.ids);
  }

  function endDrag() {
    window.removeEventListener('pointermove', onDragMove);
    document.body.classList.remove('builder-dragging');
    if (drag?.movedFar) suppressClick = true;
    drag = null;
  }

  function startLink(event, port) {
    hideContextMenu();
    const element = port.closest('.node');
    const origin = connections.getBoundingClientRect();
    const start = portCentre(port, origin);
    const preview = svg('path', { class: 'edge-path preview', d: previewPath(start.x, start.y, start.x, start.y) });
    connections.append(preview);
    element.classList.add('linking-source');
    state.selectedEdges.clear();
    applyEdgeSelection();
    link = { from: element.dataset.id, fromPort: port.dataset.port, x: start.x, y: start.y, preview, sourceElement: element };
    event.preventDefault();
    document.body.classList.add('builder-dragging');
    window.addEventListener('pointermove', onLinkMove);
    window.addEventListener('pointerup', endLink, { once: true });
  }

  function onLinkMove(event) {
    if (!link) return;
    const origin = connections.getBoundingClientRect();
    link.preview.setAttribute('d', previewPath(link.x, link.y, event.clientX - origin.left, event.clientY - origin.top));
  }

  function targetPortAt(event) {
    const under = document.elementFromPoint(event.clientX, event.clientY);
    const port = under?.closest('#canvas .port');
    if (port) return port;
    const node = under?.closest('#canvas .node');
    if (!node) return null;
    let best = null;
    let bestDistance = Infinity;
    for (const candidate of node.querySelectorAll('.port')) {
      const box = candidate.getBoundingClientRect();
      const distance = Math.hypot(box.left + box.width / 2 - event.clientX, box.top + box.height / 2 - event.clientY);
      if (distance < bestDistance) {
        best = candidate;
        bestDistance = distance;
      }
    }
    return best;
  }

  function endLink(event) {
    window.removeEventListener('pointermove', onLinkMove);
    document.body.classList.remove('builder-dragging');
    if (!link) return;
    const { from, fromPort } = link;
    dropLink();
    suppressClick = true;
    const port = targetPortAt(event);
    const edge = port && connect(state, { from, fromPort, to: port.closest('.node').dataset.id, toPort: port.dataset.port }, newId());
    // A Router lists its routes in its body, so a new route redraws the nodes too.
    if (edge && isRouter(from)) renderNodes();
    else drawEdges();
  }

  function dropLink() {
    if (!link) return;
    link.preview.remove();
    link.sourceElement?.classList.remove('linking-source');
    link = null;
  }

  function isRouter(id) {
    return state.nodes.some((node) => node.id === id && node.type === 'Router');
  }

  function startRect(event) {
    hideContextMenu();
    state.selectedNodes.clear();
    state.selectedEdges.clear();
    applySelection();
    const point = canvasPoint(event);
    const element = elt('div', { class: 'selection-rect', style: { left: `${point.x}px`, top: `${point.y}px`, width: '0px', height: '0px' } });
    container.append(element);
    rect = { x: point.x, y: point.y, element, box: normaliseRect(point.x, point.y, point.x, point.y) };
    event.preventDefault();
    document.body.classList.add('builder-dragging');
    window.addEventListener('pointermove', onRectMove);
    window.addEventListener('pointerup', endRect, { once: true });
  }

  function onRectMove(event) {
    if (!rect) return;
    const point = canvasPoint(event);
    const box = normaliseRect(rect.x, rect.y, point.x, point.y);
    rect.box = box;
    Object.assign(rect.element.style, {
      left: `${box.left}px`, top: `${box.top}px`, width: `${box.right - box.left}px`, height: `${box.bottom - box.top}px`,
    });
    state.selectedEdges.clear();
    setSet(state.selectedNodes, nodesInRect(state.nodes, box));
    applySelection();
  }

  function endRect() {
    window.removeEventListener('pointermove', onRectMove);
    document.body.classList.remove('builder-dragging');
    if (!rect) return;
    const { box, element } = rect;
    if (box.right - box.left > RECT_EDGE_MIN && box.bottom - box.top > RECT_EDGE_MIN) {
      setSet(state.selectedEdges, edgesInRect(state, box));
      applyEdgeSelection();
    }
    element.remove();
    rect = null;
  }

  // ---- Clicks ------------------------------------------------------------------------------

  container.addEventListener('click', (event) => {
    if (suppressClick) {
      suppressClick = false;
      return;
    }
    const multi = event.ctrlKey || event.metaKey;
    const edgeElement = event.target.closest('[data-edge-id]');
    if (edgeElement) {
      hideContextMenu();
      const id = edgeElement.dataset.edgeId;
      state.selectedNodes.clear();
      if (multi) toggle(state.selectedEdges, id);
      else setSet(state.selectedEdges, [id]);
      applySelection();
      return;
    }
    const nodeElement = event.target.closest('#canvas .node');
    if (!nodeElement || event.detail > 1) return;
    hideContextMenu();
    const id = nodeElement.dataset.id;
    if (multi) toggle(state.selectedNodes, id);
    else setSet(state.selectedNodes, [id]);
    state.selectedEdges.clear();
    applySelection();
  });

  function toggle(set, id) {
    if (set.has(id)) set.delete(id);
    else set.add(id);
  }

  container.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !event.target.matches('#canvas .node')) return;
    event.preventDefault();
    hideContextMenu();
    dialog.open(event.target.dataset.id);
  });

  container.addEventListener('dblclick', (event) => {
    const nodeElement = event.target.closest('#canvas .node');
    if (!nodeElement || event.target.closest('.port')) return;
    hideContextMenu();
    dialog.open(nodeElement.dataset.id);
  });

  // ---- Menus -------------------------------------------------------------------------------

  container.addEventListener('contextmenu', (event) => {
    const edgeElement = event.target.closest('[data-edge-id]');
    const nodeElement = edgeElement ? null : event.target.closest('#canvas .node');
    if (!edgeElement && !nodeElement) return;
    event.preventDefault();
    if (nodeElement) openNodeMenu(event, nodeElement.dataset.id);
    else openEdgeMenu(event, edgeElement.dataset.edgeId);
  });

  function openNodeMenu(event, id) {
    if (!state.selectedNodes.has(id)) {
      setSet(state.selectedNodes, [id]);
      state.selectedEdges.clear();
      applySelection();
    }
    const selected = state.nodes.filter((node) => state.selectedNodes.has(node.id));
    const items = [];
    if (state.selectedNodes.size === 1) items.push({ label: t('menu.node.edit'), run: () => dialog.open([...state.selectedNodes][0]) });
    if (selected.length === 1 && selected[0].type === 'EndPoint') {
      items.push({ label: t('menu.node.copyCurl'), run: () => copyNodeAsCurl(selected[0]) });
    }
    if (selected.some((node) => !isProtected(node))) {
      items.push({ label: t('menu.node.clone'), run: cloneSelection });
      items.push({ label: t('menu.node.delete'), run: deleteSelectedNodes, danger: true });
    }
    showContextMenu({ kind: 'node', x: event.clientX, y: event.clientY, label: nodeMenuLabel(state, state.selectedNodes), items });
  }

  function openEdgeMenu(event, id) {
    state.selectedNodes.clear();
    if (!state.selectedEdges.has(id)) setSet(state.selectedEdges, [id]);
    applySelection();
    showContextMenu({
      kind: 'edge',
      x: event.clientX,
      y: event.clientY,
      label: edgeMenuLabel(state.selectedEdges.size),
      items: [{ label: t('menu.edge.delete'), run: deleteSelectedEdges, danger: true }],
    });
  }

  function cloneSelection() {
    const copies = cloneNodes(state, [...state.selectedNodes], newId);
    setSet(state.selectedNodes, copies);
    state.selectedEdges.clear();
    renderNodes();
  }

  function deleteSelectedNodes() {
    const removed = deleteNodes(state, state.selectedNodes);
    for (const id of removed) state.selectedNodes.delete(id);
    state.selectedEdges.clear();
    renderNodes();
  }

  function deleteSelectedEdges() {
    const leftRouter = state.edges.some((edge) => state.selectedEdges.has(edge.id) && isRouter(edge.from));
    deleteEdges(state, state.selectedEdges);
    state.selectedEdges.clear();
    if (leftRouter) renderNodes();
    else drawEdges();
  }

  // ---- curl in and out ----------------------------------------------------------------------

  async function copyNodeAsCurl(node) {
    const { nodeConfigToCurl } = await import('../api/import/to-curl.js');
    try {
      await copyText(nodeConfigToCurl(node.endpoint || {}));
    } catch (err) {
      window.alert(t('api.toast.copyFailed', { message: err && err.message ? err.message : err }));
    }
  }

  // Where a pasted request lands: the last pointer position over the canvas.
  let pointer = null;
  container.addEventListener('pointermove', (event) => { pointer = canvasPoint(event); });

  function pastingOnCanvas(event) {
    return container.offsetParent !== null && !isTyping(event.target) && !document.querySelector('.modal-backdrop.open');
  }

  // Some WebKit versions send a paste to content that cannot be edited only when its beforepaste
  // was taken (the one the window has here sends it either way).
  document.addEventListener('beforepaste', (event) => { if (pastingOnCanvas(event)) event.preventDefault(); });
  // Ctrl+V of a curl command adds an EndPoint node that sends that request, at the pointer.
  document.addEventListener('paste', async (event) => {
    if (!pastingOnCanvas(event)) return;
    const pasted = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    if (!looksLikeCurl(pasted)) return;
    event.preventDefault();
    const { curlNodeConfig, parseCurl } = await import('../api/import/curl.js');
    let parsed;
    try {
      parsed = parseCurl(pasted);
    } catch (err) {
      window.alert(t('import.error', { message: err && err.message ? err.message : err }));
      return;
    }
    const at = pointer || { x: container.scrollLeft + 40 + DROP_OFFSET_X, y: container.scrollTop + 40 + DROP_OFFSET_Y };
    const node = createNode('EndPoint', Math.max(0, at.x - DROP_OFFSET_X), Math.max(0, at.y - DROP_OFFSET_Y), newId());
    node.name = parsed.request.name;
    node.endpoint = curlNodeConfig(parsed.request);
    state.nodes.push(node);
    setSet(state.selectedNodes, [node.id]);
    state.selectedEdges.clear();
    renderNodes();
  });

  // Delete and Backspace act on the canvas whenever no field has the focus, also behind an open
  // dialog; but not while another view is shown, where the canvas cannot be seen.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Delete' && event.key !== 'Backspace') return;
    if (isTyping(event.target) || container.offsetParent === null) return;
    if (state.selectedEdges.size > 0) deleteSelectedEdges();
    else if (state.selectedNodes.size > 0) deleteSelectedNodes();
    else return;
    event.preventDefault();
  });

  return {
    renderNodes,
    drawEdges,
    fitCanvas,
    // Forgets the selection and any gesture in progress (used when the tab changes); the caller
    // runs renderNodes after replacing the model.
    resetInteraction() {
      state.selectedNodes.clear();
      state.selectedEdges.clear();
      dropLink();
      if (rect) rect.element.remove();
      rect = null;
      drag = null;
      if (contextMenuKind() === 'node' || contextMenuKind() === 'edge') hideContextMenu();
    },
    // Opens the node dialog for a node id; nothing happens when there is no such node.
    openNodeDialog(id) {
      dialog.open(id);
    },
    // Fetches the node dialog's chunk ahead of its first opening.
    preload: () => nodeDialog.load().then(() => {}),
  };
}

