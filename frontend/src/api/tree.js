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

export function renderTree(view, tree) {
  const { collections, collapse } = view.state;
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

    const items = elt('div', { class: 'api-collection-items', hidden: collapsed },
      (collection.items || []).map((item) => {
        const openRequestMenu = (x, y) => openContextMenu('api-context-menu', x, y, [
          [t('api.menu.clone'), () => view.cloneRequest(collection.id, item.id)],
          [t('api.menu.rename'), () => view.renameRequest(collection.id, item.id)],
          [t('api.menu.deleteRequest'), () => view.deleteRequest(collection.id, item.id), 'api-menu-danger'],
          [t('api.copyCurl'), () => view.copyAsCurl(collection.id, item.id)],
        ]);
        const row = elt('div', {
          class: ['api-tree-item', view.isActiveRequest(collection.id, item.id) && 'active'],
          tabIndex: 0,
          role: 'button',
          dataset: { collectionId: collection.id, requestId: item.id },
          onClick: () => view.openRequest(collection.id, item.id),
          onKeydown: (event) => {
            if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); view.openRequest(collection.id, item.id); }
            else menuKey(event, row, openRequestMenu);
          },
        },
        elt('span', { class: 'api-tree-method', dataset: { method: item.method || 'GET' } }, item.method || 'GET'),
        elt('span', { class: 'api-tree-name' }, item.name || t('api.unnamed')));
        row.addEventListener('contextmenu', (event) => {
          event.preventDefault();
          openRequestMenu(event.clientX, event.clientY);
        });
        return row;
      }));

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
