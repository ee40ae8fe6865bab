// The collections tree: one collapsible block per collection with its requests, menus on right
// click, and reordering of collections by drag and drop.

import { clear, elt } from '../core/dom.js';
import { t } from '../core/i18n.js';
import { openContextMenu } from './ui.js';

// The id of the collection being dragged: the drag data itself cannot be read before the drop.
let draggedId = null;

function dropAfter(event, target) {
  const box = target.getBoundingClientRect();
  return event.clientY > box.top + box.height / 2;
}

// The menu key or Shift+F10 opens an element's menu below it, as a right click does at the pointer.
function menuKey(event, element, open) {
  if (event.key !== 'ContextMenu' && !(event.shiftKey && event.key === 'F10')) return false;
  event.preventDefault();
  const box = element.getBoundingClientRect();
  open(box.left, box.bottom);
  return true;
}

function clearDropMarks(tree) {
  for (const el of tree.querySelectorAll('.drop-before, .drop-after')) el.classList.remove('drop-before', 'drop-after');
}

// Every request's row is a copy of this one.
let rowTemplate = null;
// The request of each row, its id as stored (a file may hold ids that are not text).
const requestOfRow = new WeakMap();

function requestRow(view, collectionId, item, unnamed) {
  rowTemplate ??= elt('div', { class: 'api-tree-item', tabIndex: 0, role: 'button' },
    elt('span', { class: 'api-tree-method' }), elt('span', { class: 'api-tree-name' }));
  const row = rowTemplate.cloneNode(true);
  const method = item.method || 'GET';
  row.dataset.collectionId = collectionId;
  row.dataset.requestId = item.id;
  requestOfRow.set(row, item.id);
  if (view.isActiveRequest(collectionId, item.id)) row.classList.add('active');
  row.firstChild.dataset.method = method;
  row.firstChild.textContent = method;
  row.lastChild.textContent = item.name || unnamed;
  return row;
}

export function renderTree(view, tree) {
  const { collections, collapse } = view.state;
  const unnamed = t('api.unnamed');
  clear(tree);
  for (const collection of collections) {
    if (!collapse[collection.id]) collapse[collection.id] = { collapsed: false };
    const collapsed = collapse[collection.id].collapsed === true;

    const openCollectionMenu = (x, y) => openContextMenu('api-collection-context-menu', x, y, [
      [t('api.menu.newRequest'), () => view.addRequest(collection.id)],
      [t('api.menu.export'), () => view.exportCollection(collection.id)],
      [t('api.menu.exportPostman'), () => view.exportPostman(collection.id)],
      [t('api.menu.delete'), () => view.deleteCollection(collection.id), 'api-menu-danger'],
    ]);
    const collapseButton = elt('button', {
      type: 'button',
      class: 'api-collapse-btn',
      'aria-expanded': collapsed ? 'false' : 'true',
      'aria-label': collection.name || '',
      onClick: () => view.toggleCollapse(collection.id),
      onKeydown: (event) => menuKey(event, collapseButton, openCollectionMenu),
    }, collapsed ? '▶' : '▼');
    const name = elt('span', {
      class: 'api-collection-name',
      title: t('api.tree.editHint'),
      onDblclick: () => view.editCollection(collection.id),
    }, collection.name || '');
    const header = elt('div', { class: 'api-collection-header' }, collapseButton, name);
    header.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      openCollectionMenu(event.clientX, event.clientY);
    });

    // The rows carry no listeners of their own: their list answers for them, so that a
    // collection of a thousand requests is drawn in one short turn.
    const rowOf = (event) => event.target.closest('.api-tree-item');
    const openRequestMenu = (requestId, x, y) => openContextMenu('api-context-menu', x, y, [
      [t('api.menu.clone'), () => view.cloneRequest(collection.id, requestId)],
      [t('api.menu.rename'), () => view.renameRequest(collection.id, requestId)],
      [t('api.menu.deleteRequest'), () => view.deleteRequest(collection.id, requestId), 'api-menu-danger'],
      [t('api.copyCurl'), () => view.copyAsCurl(collection.id, requestId)],
    ]);
    const items = elt('div', {
      class: 'api-collection-items',
      hidden: collapsed,
      onClick: (event) => {
        const row = rowOf(event);
        if (row) view.openRequest(collection.id, requestOfRow.get(row));
      },
      onKeydown: (event) => {
        const row = rowOf(event);
        if (!row) return;
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          view.openRequest(collection.id, requestOfRow.get(row));
        } else menuKey(event, row, (x, y) => openRequestMenu(requestOfRow.get(row), x, y));
      },
    }, (collection.items || []).map((item) => requestRow(view, collection.id, item, unnamed)));
    items.addEventListener('contextmenu', (event) => {
      const row = rowOf(event);
      if (!row) return;
      event.preventDefault();
      openRequestMenu(requestOfRow.get(row), event.clientX, event.clientY);
    });

    const block = elt('div', { class: 'api-collection', draggable: 'true', dataset: { collectionId: collection.id } }, header, items);
    block.addEventListener('dragstart', (event) => {
      if (event.target !== block) return;
      draggedId = collection.id;
      event.dataTransfer.setData('text/plain', collection.id);
      event.dataTransfer.effectAllowed = 'move';
      block.classList.add('dragging');
    });
    block.addEventListener('dragend', () => {
      draggedId = null;
      block.classList.remove('dragging');
      clearDropMarks(tree);
    });
    block.addEventListener('dragover', (event) => {
      if (!draggedId) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
      clearDropMarks(tree);
      if (draggedId !== collection.id) block.classList.add(dropAfter(event, block) ? 'drop-after' : 'drop-before');
    });
    block.addEventListener('dragleave', (event) => {
      if (!block.contains(event.relatedTarget)) block.classList.remove('drop-before', 'drop-after');
    });
    block.addEventListener('drop', (event) => {
      event.preventDefault();
      const dragged = event.dataTransfer.getData('text/plain') || draggedId;
      clearDropMarks(tree);
      if (dragged) view.moveCollection(dragged, collection.id, dropAfter(event, block));
    });
    tree.append(block);
  }
}
