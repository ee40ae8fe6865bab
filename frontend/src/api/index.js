// The API client view: collections of saved requests in a tree, requests edited in tabs, sent
// through the backend's EndPoint executor, and saved to the backend's collections file.

import { elt } from '../core/dom.js';
import { keyed, tElt } from '../core/i18n.js';
import { newId } from '../core/ids.js';
import {
  cloneRequest, exportFileName, importedCollection, moveCollection, newRequest, readCollapseStates,
  prettyText, prettyTextInSlices, readCollections, readRunAnswer, responseText, statusText, TEXT_MODES, undefinedVariablesText, toRequestNode, toSendNode, writeCollapseStates, writeCollections,
} from './collections.js';
import { createRequestEditor } from './editor.js';
import { renderTabs } from './tabs.js';
import { renderTree } from './tree.js';
import { confirmDialog } from '../core/confirm-dialog.js';
import { modal, showApiToast } from './ui.js';
import { copyText } from '../core/clipboard.js';
import { looksLikeCurl } from './import/curl-detect.js';

export { showApiToast };

// Answers longer than this are formatted in slices.
const LONG_ANSWER = 256 * 1024;

// A pause for work done in slices: it lets the page handle input and paint once the work has
// held it for about a frame or two, and costs nothing before that.
function slicePause(budgetMs = 30) {
  let since = performance.now();
  return async () => {
    if (performance.now() - since < budgetMs) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    since = performance.now();
  };
}

export function mount(root, { bridge, t }) {
  const state = {
    collections: [],
    collapse: {},
    tabs: [],
    activeTabId: null,
    dirty: {},
    results: {},
    loading: {},
  };
  let initialised = false;

  const view = {
    state,
    t,
    findRequest,
    activeRequest,
    activeTabId: () => state.activeTabId,
    isActiveRequest: (collectionId, requestId) => {
      const tab = activeTab();
      return Boolean(tab && tab.collectionId === collectionId && tab.requestId === requestId);
    },
    store: storeCollections,
    storeLocal: () => writeCollections(state.collections),
    markDirty(tabId) {
      if (!state.tabs.some((tab) => tab.id === tabId)) return;
      state.dirty[tabId] = true;
      drawTabs();
    },
    renderTabs: () => drawTabs(),
    renderTree: () => drawTree(),
    send,
    saveTab,
    activateTab,
    closeTab,
    openRequest,
    toggleCollapse,
    editCollection: (id) => openCollectionDialog(id),
    addRequest,
    exportCollection,
    exportPostman: exportPostmanCollection,
    deleteCollection,
    cloneRequest: cloneRequestIn,
    renameRequest: openRenameDialog,
    copyAsCurl,
    pasteCurl,
    looksLikeCurl,
    deleteRequest: openDeleteDialog,
    moveCollection: (draggedId, targetId, after) => {
      const moved = moveCollection(state.collections, draggedId, targetId, after);
      if (moved === state.collections) return;
      state.collections = moved;
      storeCollections();
      drawTree();
    },
  };

  // ---- markup ----

  const tree = elt('div', { id: 'api-tree', class: 'api-tree' });
  const strip = elt('div', { id: 'api-tabs', class: 'api-tabs', role: 'tablist' });
  const importInput = elt('input', { id: 'api-collection-import-file', type: 'file', accept: '.json,.yaml,.yml,application/json', hidden: true, ...keyed({ 'aria-label': 'api.importCollection' }) });
  const headerButton = (id, key, label) => elt('button', {
    id, type: 'button', class: 'btn btn-xs api-sidebar-btn', title: t(key), 'data-i18n': key, 'data-i18n-attr': 'title', ...keyed({ 'aria-label': key }),
  }, label);
  const sidebar = elt('aside', { class: 'api-sidebar' },
    elt('div', { class: 'api-sidebar-header' },
      elt('h2', { class: 'api-sidebar-title', 'data-i18n': 'api.collections' }, t('api.collections')),
      elt('div', { class: 'api-sidebar-actions' },
        headerButton('api-add-collection', 'api.newCollection', '+'),
        headerButton('api-import-collection', 'api.importCollection', '↑'),
        headerButton('api-import-any', 'import.open', '⤓'),
        headerButton('api-export-all', 'api.exportAll', '⇩'),
        importInput)),
    tree);
  const editor = createRequestEditor(view);
  root.append(elt('div', { class: 'api-layout' }, sidebar,
    elt('section', { class: 'api-main' }, strip, editor.root, editor.response)));

  // ---- lookups ----

  function activeTab() {
    return state.tabs.find((tab) => tab.id === state.activeTabId) || null;
  }

  function findCollection(id) {
    return state.collections.find((c) => c.id === id) || null;
  }

  function findRequest(collectionId, requestId) {
    const collection = findCollection(collectionId);
    if (!collection || !Array.isArray(collection.items)) return null;
    const index = collection.items.findIndex((item) => item && item.id === requestId);
    return index < 0 ? null : { collection, item: collection.items[index], index };
  }

  function activeRequest() {
    const tab = activeTab();
    return tab ? findRequest(tab.collectionId, tab.requestId)?.item || null : null;
  }

  // ---- drawing ----

  function drawTree() { renderTree(view, tree); }
  function drawTabs() { renderTabs(view, strip); }
  function drawEditor() { editor.render(); }

  // Writes the collections to local storage and clears the active tab's dirty flag.
  function storeCollections() {
    const req = activeRequest();
    if (req && editor.hasBodyEditor()) req.bodyText = editor.bodyText();
    writeCollections(state.collections);
    if (state.activeTabId) delete state.dirty[state.activeTabId];
    drawTabs();
  }

  // ---- tabs ----

  function showLastResult(tabId) {
    const result = state.results[tabId];
    if (!result) {
      editor.showResponse('', 'text');
      editor.setResponseStatus('—');
      editor.setResponseTime('');
      editor.showCheckOutcomes(null);
      return;
    }
    editor.showResponse(result.response, result.kind);
    editor.showCheckOutcomes(result.checks);
    editor.setResponseStatus(statusText(result), result.ok ? 'success' : 'error');
    editor.setResponseTime(`${result.time} ms`);
  }

  function activateTab(tabId) {
    if (!state.tabs.some((tab) => tab.id === tabId)) return;
    editor.flushBody();
    state.activeTabId = tabId;
    drawTabs();
    drawEditor();
    drawTree();
    showLastResult(tabId);
  }

  function openRequest(collectionId, requestId) {
    let tab = state.tabs.find((x) => x.collectionId === collectionId && x.requestId === requestId);
    if (!tab) {
      tab = { id: newId(), collectionId, requestId };
      state.tabs.push(tab);
      delete state.dirty[tab.id];
    }
    activateTab(tab.id);
    setTimeout(() => loadStoredCopy(collectionId, requestId), 50);
  }

  async function loadStoredCopy(collectionId, requestId) {
    let stored;
    try {
      stored = await bridge.LoadEndpointApiClient(collectionId, requestId);
    } catch (err) {
      console.warn('No se pudo cargar el request guardado:', err);
      return;
    }
    if (!stored || typeof stored !== 'object') return;
    let collection = findCollection(collectionId);
    if (!collection) {
      collection = { id: collectionId, name: stored.collectionName || 'API Collection', description: '', items: [] };
      state.collections.push(collection);
    }
    if (!Array.isArray(collection.items)) collection.items = [];
    const index = collection.items.findIndex((item) => item && item.id === stored.id);
    // A body edit still waiting to be written would otherwise land on the replaced item.
    editor.flushBody();
    if (index >= 0) collection.items[index] = stored;
    else collection.items.push(stored);
    if (state.activeTabId) drawEditor();
    storeCollections();
    drawTree();
    drawTabs();
  }

  function closeTab(tabId) {
    const index = state.tabs.findIndex((tab) => tab.id === tabId);
    if (index < 0) return false;
    if (tabId === state.activeTabId) editor.flushBody();
    if (state.dirty[tabId] && !window.confirm(t('api.confirm.closeDirty'))) return false;
    state.tabs.splice(index, 1);
    delete state.dirty[tabId];
    delete state.results[tabId];
    if (state.activeTabId === tabId) {
      state.activeTabId = state.tabs.length ? state.tabs[state.tabs.length - 1].id : null;
      showLastResult(state.activeTabId);
    }
    drawTabs();
    drawEditor();
    drawTree();
    return true;
  }

  // ---- send ----

  async function send() {
    const tab = activeTab();
    const req = activeRequest();
    if (!tab || !req) return;
    editor.writeControls({ store: true });
    if (TEXT_MODES.includes(req.bodyMode)) req.bodyText = editor.bodyText();
    const tabId = tab.id;
    state.loading[tabId] = true;
    drawTabs();
    editor.setResponseStatus(t('api.sending'));
    editor.setResponseTime('');

    const started = performance.now();
    let answer;
    try {
      answer = await bridge.RunEndpoint(toSendNode(req, editor.bodyText()));
    } catch (err) {
      delete state.loading[tabId];
      const message = err && err.message ? err.message : '';
      state.results[tabId] = { status: undefined, ok: false, error: message || t('api.unknownError'), response: `ERROR: ${message}`, kind: 'text', time: Math.round(performance.now() - started), timestamp: Date.now() };
      drawTabs();
      markTab(tabId, false);
      editor.showResponse(`ERROR: ${message}`, 'text');
      editor.showCheckOutcomes(null);
      editor.setResponseStatus(t('api.sendError', { message: message || t('api.unknownError') }), 'error');
      return;
    }
    const time = Math.round(performance.now() - started);
    const read = readRunAnswer(answer);
    // A long answer is formatted a slice at a time so the page keeps answering meanwhile.
    const shown = await responseText(read.data, {
      pretty: (data) => (typeof data === 'string' && data.length > LONG_ANSWER
        ? prettyTextInSlices(data, slicePause(), 4000) : prettyText(data)),
    });
    delete state.loading[tabId];
    state.results[tabId] = { status: read.status, ok: read.ok, error: read.error, response: shown.text, kind: shown.kind, time, timestamp: Date.now(), checks: read.checks };
    drawTabs();
    markTab(tabId, read.ok);
    editor.showResponse(shown.text, shown.kind);
    editor.showCheckOutcomes(read.checks);
    const undefinedNote = undefinedVariablesText(read.undefinedVariables, t('api.undefinedVariables'));
    editor.setResponseStatus(undefinedNote ? `${statusText(read)} · ${undefinedNote}` : statusText(read), read.ok ? 'success' : 'error');
    editor.setResponseTime(`${time} ms`);
  }

  // The tab that was sent shows how it went, active or not.
  function markTab(tabId, ok) {
    const button = strip.querySelector(`.api-tab[data-tab-id="${CSS.escape(tabId)}"]`);
    if (!button) return;
    button.classList.remove('api-tab-loading', 'api-tab-success', 'api-tab-error');
    button.classList.add(ok ? 'api-tab-success' : 'api-tab-error');
  }

  // ---- save to the backend ----

  async function saveTab(tabId = state.activeTabId) {
    // Written into the request but not stored yet: storing would clear the flag asked about below.
    editor.writeControls({ store: false });
    if (!tabId) { showApiToast(t('api.toast.noTab'), false); return; }
    const tab = state.tabs.find((x) => x.id === tabId);
    if (!tab) { showApiToast(t('api.toast.tabNotFound'), false); return; }
    if (tabId === state.activeTabId) editor.flushBody();
    if (state.dirty[tabId]) {
      const yes = await confirmDialog({
        title: t('api.save.title'),
        message: t('api.save.message'),
        confirmLabel: t('api.save.confirm'),
        cancelLabel: t('api.save.cancel'),
      });
      if (!yes) { showApiToast(t('api.toast.notOverwritten'), false); return; }
    }
    const found = findRequest(tab.collectionId, tab.requestId);
    if (!found) { showApiToast(t('api.toast.requestNotFound'), false); return; }
    const { item, index } = found;
    const isActive = tabId === state.activeTabId;
    if (isActive && editor.hasBodyEditor()) item.bodyText = editor.bodyText();
    // A background tab's body is its own stored text, never what the editor shows.
    // The stored copy keeps the rows switched off, which a send leaves out.
    const node = toRequestNode(item, isActive ? editor.bodyText() : '', { keepOff: true });
    node.config.meta = { collectionId: tab.collectionId, requestId: item.id, order: index };
    let saved;
    try {
      saved = await bridge.SaveEndpointApiClient(node);
    } catch (err) {
      console.error('No se pudo guardar el endpoint en el servidor:', err);
      showApiToast(t('api.toast.saveError', { message: err && err.message ? err.message : err }), false);
      return;
    }
    if (saved && typeof saved.requestId === 'string' && saved.requestId && saved.requestId !== item.id) {
      // The backend names a newly stored item; the request and every tab on it follow.
      const oldId = item.id;
      item.id = saved.requestId;
      for (const other of state.tabs) {
        if (other.collectionId === tab.collectionId && other.requestId === oldId) other.requestId = saved.requestId;
      }
    }
    delete state.dirty[tabId];
    storeCollections();
    drawTree();
    showApiToast(t('api.toast.saved'), true);
  }

  // ---- collections ----

  function toggleCollapse(collectionId) {
    const current = state.collapse[collectionId] || { collapsed: false };
    state.collapse[collectionId] = { collapsed: !current.collapsed };
    writeCollapseStates(state.collapse);
    drawTree();
  }

  function addRequest(collectionId) {
    const collection = findCollection(collectionId);
    if (!collection) return;
    const item = newRequest();
    collection.items = [...(collection.items || []), item];
    storeCollections();
    drawTree();
    openRequest(collectionId, item.id);
  }

  function cloneRequestIn(collectionId, requestId) {
    const found = findRequest(collectionId, requestId);
    if (!found) return;
    found.collection.items.push(cloneRequest(found.item));
    storeCollections();
    drawTree();
  }

  function download(name, textValue) {
    const url = URL.createObjectURL(new Blob([textValue], { type: 'application/json' }));
    const link = elt('a', { href: url, download: name, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  function exportCollection(collectionId) {
    const collection = findCollection(collectionId);
    if (collection) download(exportFileName(collection), JSON.stringify(collection, null, 2));
  }

  async function exportPostmanCollection(collectionId) {
    const collection = findCollection(collectionId);
    if (!collection) return;
    // Loaded with the first use: the start-up script stays as small as it was.
    const { exportPostman, postmanFileName } = await import('./import/postman.js');
    download(postmanFileName(collection), JSON.stringify(exportPostman(collection), null, 2));
  }

  // Stores what an importer read: its collections after the others. Returns the collections added.
  async function importCollections(result) {
    const added = (result && Array.isArray(result.collections) ? result.collections : []).map((value) => importedCollection(value))
      .filter((entry) => entry.collection).map((entry) => entry.collection);
    for (const collection of added) {
      state.collections.push(collection);
      state.collapse[collection.id] = { collapsed: false };
    }
    // Drawn first and stored in a turn of its own: with a thousand requests each takes a while.
    drawTree();
    await new Promise((resolve) => setTimeout(resolve, 0));
    storeCollections();
    writeCollapseStates(state.collapse);
    return added;
  }

  function deleteCollection(collectionId) {
    if (!window.confirm(t('api.confirm.deleteCollection'))) return;
    state.collections = state.collections.filter((c) => c.id !== collectionId);
    storeCollections();
    for (const tab of state.tabs.filter((x) => x.collectionId === collectionId)) {
      delete state.dirty[tab.id];
      delete state.results[tab.id];
    }
    state.tabs = state.tabs.filter((x) => x.collectionId !== collectionId);
    if (!activeTab()) {
      state.activeTabId = state.tabs.length ? state.tabs[state.tabs.length - 1].id : null;
      showLastResult(state.activeTabId);
    }
    drawTree();
    drawTabs();
    drawEditor();
  }

  async function importFile(file) {
    try {
      const source = await file.text();
      // Another tool's file (a Postman collection, an OpenAPI document, a curl command) goes
      // through the import dialog, which shows what it read first.
      const { detectFormat } = await import('./import/formats.js');
      const format = detectFormat(source, file.name);
      if (format && format.id !== 'tulvar') {
        await openImport({ source, fileName: file.name });
        return;
      }
      const parsed = JSON.parse(source);
      const { collection, error } = importedCollection(parsed);
      if (error) { window.alert(error); return; }
      state.collections.push(collection);
      storeCollections();
      state.collapse[collection.id] = { collapsed: false };
      writeCollapseStates(state.collapse);
      drawTree();
      window.alert(t('api.alert.imported', { name: collection.name }));
    } catch (err) {
      window.alert(t('api.alert.importError', { message: err && err.message ? err.message : err }));
    }
  }

  // The import dialog (loaded on first use) hands back what it read once the user confirms.
  async function openImport(preset = {}) {
    const { openImportDialog } = await import('./import/dialog.js');
    openImportDialog({ t, bridge, toast: showApiToast, store: importCollections, ...preset });
  }

  // A curl command pasted into the URL field becomes the active request: its method, URL, rows,
  // credentials and body; the request keeps its id and name.
  async function pasteCurl(textValue) {
    const req = activeRequest();
    if (!req) return;
    const { parseCurl } = await import('./import/curl.js');
    let parsed;
    try {
      parsed = parseCurl(textValue);
    } catch (err) {
      showApiToast(t('import.error', { message: err && err.message ? err.message : err }), false);
      return;
    }
    const { id, name, description } = req;
    editor.flushBody();
    Object.assign(req, parsed.request, { id, name, description });
    // Drawn first: storing takes the body editor's text into the request.
    drawEditor();
    storeCollections();
    drawTabs();
    drawTree();
    const notes = [...parsed.report.notCarried.map((x) => x.what), ...parsed.report.warnings];
    showApiToast(notes.length ? `${t('api.toast.curlPasted')} · ${notes.join(' · ')}` : t('api.toast.curlPasted'), true);
  }

  async function copyAsCurl(collectionId, requestId) {
    const found = collectionId ? findRequest(collectionId, requestId) : null;
    const req = found ? found.item : activeRequest();
    if (!req) return;
    if (!found) {
      editor.writeControls({ store: true });
      if (TEXT_MODES.includes(req.bodyMode)) req.bodyText = editor.bodyText();
    }
    const { requestToCurl } = await import('./import/to-curl.js');
    try {
      await copyText(requestToCurl(req));
      showApiToast(t('api.toast.curlCopied'), true);
    } catch (err) {
      showApiToast(t('api.toast.copyFailed', { message: err && err.message ? err.message : err }), false);
    }
  }

  async function saveAll() {
    if (Object.values(state.dirty).some(Boolean)) {
      const yes = await confirmDialog({
        title: t('api.saveAll.title'),
        message: t('api.saveAll.message'),
        confirmLabel: t('api.saveAll.confirm'),
        cancelLabel: t('dialog.cancel'),
      });
      if (!yes) { showApiToast(t('api.toast.exportCancelled'), false); return; }
    }
    try {
      await bridge.SaveApiCollections(state.collections);
      showApiToast(t('api.toast.allSaved'), true);
    } catch (err) {
      window.alert(t('api.alert.exportError', { message: err && err.message ? err.message : err }));
    }
  }

  // ---- dialogs ----

  const collectionName = elt('input', { id: 'api-collection-name', class: 'api-input', type: 'text', autocomplete: 'off' });
  const collectionDescription = elt('textarea', { id: 'api-collection-description', class: 'api-input', rows: 3 });
  const collectionSave = tElt('button', 'api.dialog.save', { type: 'button', class: 'btn btn-primary' });
  const collectionCancel = tElt('button', 'dialog.cancel', { type: 'button', class: 'btn' });
  const collectionModal = modal('api-collection-modal-backdrop', 'api-collection-modal-title',
    elt('label', { class: 'api-field' }, tElt('span', 'api.dialog.name', { class: 'api-field-label' }), collectionName),
    elt('label', { class: 'api-field' }, tElt('span', 'api.dialog.description', { class: 'api-field-label' }), collectionDescription),
    elt('div', { class: 'api-modal-actions' }, collectionCancel, collectionSave));
  let editingCollectionId = null;

  function openCollectionDialog(collectionId = null) {
    const collection = collectionId ? findCollection(collectionId) : null;
    editingCollectionId = collection ? collection.id : null;
    collectionModal.title.textContent = t(collection ? 'api.dialog.editCollection' : 'api.dialog.newCollection');
    collectionName.value = collection ? collection.name || '' : '';
    collectionDescription.value = collection ? collection.description || '' : '';
    collectionModal.open();
    collectionName.focus();
  }

  function saveCollectionDialog() {
    const name = collectionName.value.trim();
    if (!name) { window.alert(t('api.alert.emptyCollectionName')); return; }
    const collection = editingCollectionId ? findCollection(editingCollectionId) : null;
    if (collection) {
      collection.name = name;
      collection.description = collectionDescription.value;
    } else {
      state.collections.push({ id: newId(), name, description: collectionDescription.value, items: [] });
    }
    storeCollections();
    drawTree();
    collectionModal.close();
  }

  collectionSave.addEventListener('click', saveCollectionDialog);
  collectionCancel.addEventListener('click', () => collectionModal.close());
  collectionName.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) { event.preventDefault(); saveCollectionDialog(); }
  });
  collectionModal.root.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') collectionModal.close();
  });

  const renameInput = elt('input', { id: 'api-rename-endpoint-input', class: 'api-input', type: 'text', autocomplete: 'off', ...keyed({ 'aria-label': 'api.dialog.name' }) });
  const renameSave = tElt('button', 'api.dialog.save', { type: 'button', class: 'btn btn-primary' });
  const renameCancel = tElt('button', 'dialog.cancel', { type: 'button', class: 'btn' });
  const renameModal = modal('api-rename-endpoint-modal-backdrop', 'api-rename-endpoint-title',
    renameInput, elt('div', { class: 'api-modal-actions' }, renameCancel, renameSave));
  renameModal.title.setAttribute('data-i18n', 'api.dialog.rename');
  renameModal.title.textContent = t('api.dialog.rename');
  let renaming = null;

  function openRenameDialog(collectionId, requestId) {
    const found = findRequest(collectionId, requestId);
    if (!found) return;
    renaming = { collectionId, requestId };
    renameInput.value = found.item.name || '';
    renameModal.open();
    renameInput.focus();
    renameInput.select();
  }

  function saveRename() {
    const name = renameInput.value.trim();
    if (!name) { window.alert(t('api.alert.emptyName')); return; }
    const found = renaming && findRequest(renaming.collectionId, renaming.requestId);
    if (found) {
      found.item.name = name;
      storeCollections();
      drawTree();
      drawTabs();
      drawEditor();
    }
    renameModal.close();
  }

  renameSave.addEventListener('click', saveRename);
  renameCancel.addEventListener('click', () => renameModal.close());
  renameInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') { event.preventDefault(); saveRename(); }
  });
  renameModal.root.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') renameModal.close();
  });

  const deleteName = elt('strong', { id: 'api-delete-endpoint-name' });
  const deleteConfirm = tElt('button', 'api.dialog.delete', { type: 'button', class: 'btn btn-danger' });
  const deleteCancel = tElt('button', 'dialog.cancel', { type: 'button', class: 'btn' });
  const deleteModal = modal('api-delete-endpoint-modal-backdrop', 'api-delete-endpoint-title',
    elt('p', { class: 'api-confirm-message' }, tElt('span', 'api.dialog.deleteBefore'), ' ', deleteName, tElt('span', 'api.dialog.deleteAfter')),
    elt('div', { class: 'api-modal-actions' }, deleteCancel, deleteConfirm));
  deleteModal.title.setAttribute('data-i18n', 'api.dialog.deleteTitle');
  deleteModal.title.textContent = t('api.dialog.deleteTitle');
  let deleting = null;

  function openDeleteDialog(collectionId, requestId) {
    const found = findRequest(collectionId, requestId);
    if (!found) return;
    deleting = { collectionId, requestId };
    deleteName.textContent = found.item.name || t('api.unnamed');
    deleteModal.open();
    deleteCancel.focus();
  }

  deleteConfirm.addEventListener('click', () => {
    const found = deleting && findRequest(deleting.collectionId, deleting.requestId);
    if (found) {
      found.collection.items.splice(found.index, 1);
      storeCollections();
      const tab = state.tabs.find((x) => x.collectionId === deleting.collectionId && x.requestId === deleting.requestId);
      if (tab) {
        // The request is gone: its tab goes too, asking first when it held unsaved edits.
        closeTab(tab.id);
      }
      drawTree();
    }
    deleteModal.close();
  });
  deleteCancel.addEventListener('click', () => deleteModal.close());
  deleteModal.root.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') deleteModal.close();
  });

  // ---- wiring and start ----

  function init() {
    if (initialised) return;
    initialised = true;
    state.collections = readCollections();
    state.collapse = readCollapseStates();
    drawTree();
    const first = state.collections[0];
    if (first && Array.isArray(first.items) && first.items.length > 0 && first.items[0]) {
      openRequest(first.id, first.items[0].id);
    }
    drawTabs();
    drawEditor();
    editor.createEditors();
    drawEditor();
    if (state.activeTabId) showLastResult(state.activeTabId);

    root.querySelector('#api-add-collection').addEventListener('click', () => openCollectionDialog());
    root.querySelector('#api-import-collection').addEventListener('click', () => importInput.click());
    root.querySelector('#api-import-any').addEventListener('click', () => openImport());
    root.querySelector('#api-export-all').addEventListener('click', () => saveAll());
    importInput.addEventListener('change', async () => {
      const file = importInput.files && importInput.files[0];
      if (file) await importFile(file);
      importInput.value = '';
    });
    root.querySelector('#api-send').addEventListener('click', () => send());
    document.addEventListener('keydown', (event) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 's' || event.altKey) return;
      if (root.hidden || !editor.root.offsetParent) return;
      event.preventDefault();
      saveTab();
    });
  }

  window.renderApiTree = drawTree;
  window.renderApiTabs = drawTabs;
  window.renderApiEditor = drawEditor;
  window.initApiClientUI = init;

  return {
    importCollections,
    show() { requestAnimationFrame(() => editor.refresh()); },
    destroy() {
      for (const hook of ['renderApiTree', 'renderApiTabs', 'renderApiEditor', 'initApiClientUI']) delete window[hook];
    },
  };
}
