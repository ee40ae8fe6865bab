// The builder's tabs: one project per tab, the toolbar above the canvas, the project dialog and the
// tab menu. The current tab's model lives in state.nodes / state.edges (drawn by the canvas); the
// other tabs wait in the table as deep copies. Running, the terminal and the package buttons hang
// off the same object.

import { elt } from '../core/dom.js';
import { getLanguage, keyed, LANGUAGE_EVENT, setLanguage, tElt } from '../core/i18n.js';
import { renderIcons } from '../core/icons.js';
import { mountPackage } from '../package/export-import.js';
import { confirmDialog } from '../core/confirm-dialog.js';
import { showContextMenu } from '../core/context-menu.js';
import { newId } from '../core/ids.js';
import { backend, hasMethod } from '../core/bridge.js';
import { onBeforeClose } from '../core/before-close.js';
import { buildFlowDocument, loadFlowDocument } from './flow-document.js';
import { createNode } from './model.js';
import { createRunner, runCurrentTab } from './run.js';
import { lazily } from '../core/lazy.js';
import { createWorkspaceKeeper, entriesOf, workspaceOf } from './workspace.js';
import { createEnvironmentSelect } from '../variables/environment-select.js';
import { refreshVariables } from '../variables/store.js';

// How long a tab shows how its run ended.
const RUN_MARK_MS = 3000;

const copy = (value) => structuredClone(value);

const TOOLBAR = [
  { id: 'btn-run', icon: 'play', key: 'btn.run' },
  { id: 'btn-builder-config', icon: 'settings', key: 'btn.config' },
  { id: 'btn-terminal', icon: 'terminal', key: 'btn.terminal' },
  { id: 'btn-import', icon: 'download', key: 'btn.import' },
  { id: 'btn-export', icon: 'upload', key: 'btn.export' },
];

// mountTabs({ tabsBar, toolbar }, state, canvas, context)
export function mountTabs(elements, state, canvas, context) {
  const { tabsBar, toolbar } = elements;
  const { t } = context;
  const container = document.getElementById('canvas-container');

  const tabs = new Map(); // tab id -> { projectConfig, nodes, edges }, in creation order
  const results = new Map(); // tab id -> last TerminalResult
  const names = new Map(); // tab id -> { node id: name } of the document its last run sent
  const unseen = new Set(); // tab ids whose last result has not been shown
  const markTimers = new Map(); // tab id -> timer that ends its success / error mark
  let currentId = null;
  let projectConfig = { name: '', description: '' }; // the live project config of the current tab

  // ---- The kept workspace ------------------------------------------------------------------
  // Every tab in creation order, the current one as the canvas shows it now.
  const keeper = createWorkspaceKeeper({
    save: (workspace) => backend.SaveWorkspace(workspace),
    snapshot() {
      const ids = [...tabs.keys()];
      const entries = ids.map((id) => (id === currentId ? { projectConfig, nodes: state.nodes, edges: state.edges } : tabs.get(id)));
      return workspaceOf(entries, ids.indexOf(currentId));
    },
  });
  // Whatever the user did (a drag, a key, a dialog's button), the keeper compares the workspace
  // with what is saved and saves only a difference.
  for (const type of ['pointerup', 'keyup', 'input', 'change', 'click', 'drop']) {
    document.addEventListener(type, () => keeper.changed(), true);
  }
  // A browser tab that is closed or reloaded gets what it can before it goes.
  window.addEventListener('pagehide', () => { keeper.flush(); });
  onBeforeClose(() => keeper.hold());

  // The stored tabs, or null when there are none; `kept` is false when the store could not be
  // read, and then nothing is saved over it.
  async function storedWorkspace() {
    if (!hasMethod('GetWorkspace')) return { kept: false, stored: null };
    try {
      return { kept: true, stored: entriesOf(await backend.GetWorkspace()) };
    } catch (err) {
      console.warn('No se pudo leer el espacio de trabajo:', err);
      return { kept: false, stored: null };
    }
  }

  // The workspace as the shell read it before the page's script ran, or null when it handed none
  // over (the page then asks for it itself).
  function handedWorkspace() {
    const hints = window.tulvarStart;
    if (!hints || typeof hints !== 'object' || !Object.prototype.hasOwnProperty.call(hints, 'workspace')) return null;
    return { kept: true, stored: entriesOf(hints.workspace) };
  }

  // End sits near the bottom of what the canvas shows, but never above Start.
  function defaultProject(name) {
    const visible = container ? container.clientHeight : 0;
    return {
      projectConfig: { name, description: t('builder.defaultProjectDescription') },
      nodes: [createNode('Start', 30, 80, newId()), createNode('End', 30, Math.max(200, visible - 120), newId())],
      edges: [],
    };
  }

  // ---- Toolbar -------------------------------------------------------------------------
  const buttons = {};
  for (const { id, icon, key } of TOOLBAR) {
    buttons[id] = elt('button', { id, type: 'button', class: 'btn', 'data-i18n': key },
      elt('i', { 'data-lucide': icon, 'aria-hidden': 'true' }), t(key));
    toolbar.append(buttons[id]);
  }

  // ---- Tab bar -------------------------------------------------------------------------
  const addButton = elt('button', { id: 'add-tab', type: 'button', class: 'tab-add', ...keyed({ title: 'tabs.new', 'aria-label': 'tabs.new' }) }, '＋');
  tabsBar.append(addButton);
  // The active environment, at the end of the tabs bar: the floating toolbar has no room left
  // for it in the smallest window. The list is asked for once the page has settled, never during
  // its start.
  const environment = createEnvironmentSelect('builder-environment');
  environment.element.classList.add('env-switch-tabs');
  tabsBar.append(environment.element);
  const askLater = window.requestIdleCallback || ((task) => setTimeout(task, 200));
  askLater(() => { refreshVariables(); }, { timeout: 3000 });

  const tabButton = (id) => tabsBar.querySelector(`.tab[data-tab="${CSS.escape(id)}"]`);
  const nameOf = (id) => (id === currentId ? projectConfig.name : tabs.get(id)?.projectConfig?.name) || '';

  function setLabel(id, name) {
    const label = tabButton(id)?.querySelector('.tab-label');
    if (label) label.textContent = name;
  }

  function addTabButton(id, name) {
    const close = elt('span', { class: 'tab-close', ...keyed({ title: 'tabs.close' }), 'aria-hidden': 'true' }, '×');
    const button = elt('button', {
      type: 'button',
      class: 'tab',
      dataset: { tab: id },
      ...keyed({ title: 'tabs.keys' }),
    }, elt('span', { class: 'tab-label' }, name), close);
    button.addEventListener('click', (event) => {
      if (event.target.closest('.tab-close')) {
        event.stopPropagation();
        closeTab(id);
      } else {
        activateTab(id);
      }
    });
    button.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      openTabMenu(id, event.clientX, event.clientY);
    });
    // The keyboard's way to the close mark and the menu.
    button.addEventListener('keydown', (event) => {
      if (event.key === 'Delete') {
        event.preventDefault();
        event.stopPropagation();
        closeTab(id);
      } else if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
        event.preventDefault();
        const box = button.getBoundingClientRect();
        openTabMenu(id, box.left, box.bottom);
      }
    });
    tabsBar.insertBefore(button, addButton);
  }

  function createTab(given) {
    const id = newId();
    const name = given?.projectConfig?.name || t('tabs.projectN', { n: tabs.size + 1 });
    tabs.set(id, given ? copy(given) : defaultProject(name));
    addTabButton(id, name);
    keeper.changed();
    return id;
  }

  function updateTerminalAlert() {
    buttons['btn-terminal'].classList.toggle('btn-terminal-alert', currentId !== null && unseen.has(currentId));
  }

  // Puts a tab's entry into the live model, as copies, and draws it.
  function loadIntoCanvas(entry) {
    projectConfig = copy(entry.projectConfig);
    state.nodes = copy(entry.nodes);
    state.edges = copy(entry.edges);
    canvas.resetInteraction();
    canvas.renderNodes();
  }

  function saveCurrent() {
    if (currentId === null || !tabs.has(currentId)) return;
    tabs.set(currentId, { projectConfig: copy(projectConfig), nodes: copy(state.nodes), edges: copy(state.edges) });
  }

  function activateTab(id, { save = true } = {}) {
    if (id === currentId || !tabs.has(id)) return;
    if (save) saveCurrent();
    currentId = id;
    for (const button of tabsBar.querySelectorAll('.tab')) {
      const active = button.dataset.tab === id;
      button.classList.toggle('active', active);
      if (active) button.setAttribute('aria-current', 'true');
      else button.removeAttribute('aria-current');
    }
    loadIntoCanvas(tabs.get(id));
    updateTerminalAlert();
    showRunState();
    keeper.changed();
  }

  async function closeTab(id) {
    if (!tabs.has(id)) return;
    const name = nameOf(id);
    if (tabs.size === 1) {
      const confirmed = await confirmDialog({
        title: t('tabs.reset.title'),
        message: t('tabs.reset.message', { name: name || t('tabs.projectN', { n: 1 }) }),
        confirmLabel: t('tabs.reset.confirm'),
        cancelLabel: t('dialog.cancel'),
        danger: true,
      });
      if (!confirmed || !tabs.has(id)) return;
      const first = t('tabs.projectN', { n: 1 });
      const fresh = defaultProject(first);
      tabs.set(id, fresh);
      if (id === currentId) loadIntoCanvas(fresh);
      setLabel(id, first);
      keeper.changed();
      return;
    }
    const confirmed = await confirmDialog({
      title: t('tabs.delete.title'),
      message: t('tabs.delete.message', { name: name || t('tabs.delete.thisProject') }),
      confirmLabel: t('tabs.delete.confirm'),
      cancelLabel: t('dialog.cancel'),
      danger: true,
    });
    if (!confirmed || !tabs.has(id)) return;
    // Its runs have nowhere left to report: they are stopped rather than left to load the backend.
    runner.cancel(id);
    tabs.delete(id);
    results.delete(id);
    names.delete(id);
    unseen.delete(id);
    clearTimeout(markTimers.get(id));
    markTimers.delete(id);
    tabButton(id)?.remove();
    if (id === currentId) {
      currentId = null;
      // The closed tab's canvas is dropped, not saved anywhere.
      activateTab(tabs.keys().next().value, { save: false });
    }
    updateTerminalAlert();
    keeper.changed();
  }

  // ---- Tab menu: the canvas's menu, with the tab's name as its label ----------------------
  function openTabMenu(id, x, y) {
    showContextMenu({
      kind: 'tab',
      x,
      y,
      label: nameOf(id) || t('tabs.menu.project'),
      items: [{
        label: t('tabs.menu.edit'),
        run: () => {
          activateTab(id);
          openProjectDialog();
        },
      }],
    });
  }

  // ---- Project dialog ------------------------------------------------------------------
  const nameField = elt('input', { id: 'builder-name', type: 'text', class: 'input', autocomplete: 'off' });
  const descriptionField = elt('textarea', { id: 'builder-description', class: 'input', rows: 4 });
  const projectCancel = tElt('button', 'dialog.cancel', { id: 'builder-modal-cancel', type: 'button', class: 'btn' });
  const projectSave = tElt('button', 'project.save', { id: 'builder-modal-save', type: 'button', class: 'btn btn-primary' });
  const projectBackdrop = elt('div', { id: 'builder-modal-backdrop', class: 'modal-backdrop' },
    elt('div', { class: 'builder-modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'builder-modal-title' },
      tElt('h3', 'project.title', { id: 'builder-modal-title' }),
      tElt('p', 'project.caption', { class: 'dialog-caption' }),
      tElt('label', 'project.name', { for: 'builder-name', class: 'field-label' }),
      nameField,
      tElt('label', 'project.description', { for: 'builder-description', class: 'field-label' }),
      descriptionField,
      elt('div', { class: 'dialog-actions' }, projectCancel, projectSave)));
  document.body.append(projectBackdrop);

  function openProjectDialog() {
    nameField.value = projectConfig.name || '';
    descriptionField.value = projectConfig.description || '';
    projectBackdrop.classList.add('open');
    nameField.focus();
  }

  projectCancel.addEventListener('click', () => projectBackdrop.classList.remove('open'));
  projectSave.addEventListener('click', () => {
    const name = nameField.value.trim() || t('project.unnamed');
    projectConfig = { name, description: descriptionField.value.trim() };
    const entry = tabs.get(currentId);
    if (entry) entry.projectConfig = copy(projectConfig);
    setLabel(currentId, name);
    projectBackdrop.classList.remove('open');
    keeper.changed();
  });

  // ---- Runs, terminal, packages ----------------------------------------------------------
  // The terminal, with its editor, is a chunk of its own, made when first opened; the progress
  // it should show is kept until then.
  let progressToShow = null;
  const terminalPart = lazily(() => import('./terminal.js').then(({ createTerminal }) => {
    const made = createTerminal({ onStop: () => runner.cancel(currentId) });
    made.showProgress(progressToShow);
    return made;
  }));
  const terminal = {
    open(result, options) {
      terminalPart.load().then((made) => made.open(result, options), (err) => console.error('No se pudo abrir la terminal:', err));
    },
    showProgress(view) {
      progressToShow = view;
      terminalPart.get()?.showProgress(view);
    },
  };
  const runner = createRunner({
    onChange(id) {
      if (id === currentId) showRunState();
    },
  });

  // While the current tab has a run under way, "Ejecutar" is its stop button, and the terminal
  // shows the run's progress line.
  let runButtonStops = false;
  function showRunState() {
    const stops = currentId !== null && runner.isRunning(currentId);
    terminal.showProgress(stops ? runner.progressOf(currentId) : null);
    if (stops === runButtonStops) return;
    runButtonStops = stops;
    const button = buttons['btn-run'];
    const key = stops ? 'btn.stop' : 'btn.run';
    // The stop button keeps at least the run button's width: the toolbar does not shift under the pointer.
    button.style.minWidth = stops ? `${button.offsetWidth}px` : '';
    button.classList.toggle('btn-stop', stops);
    button.dataset.i18n = key;
    button.replaceChildren(elt('i', { 'data-lucide': stops ? 'square' : 'play', 'aria-hidden': 'true' }), t(key));
    renderIcons(button);
    if (stops) button.title = t('btn.stop.title');
    else button.removeAttribute('title');
  }
  document.addEventListener(LANGUAGE_EVENT, () => {
    if (runButtonStops) buttons['btn-run'].title = t('btn.stop.title');
  });

  function setRunMark(id, mark) {
    const button = tabButton(id);
    if (!button) return;
    clearTimeout(markTimers.get(id));
    button.classList.remove('success', 'error');
    if (!mark) return;
    button.classList.add(mark);
    markTimers.set(id, setTimeout(() => {
      markTimers.delete(id);
      tabButton(id)?.classList.remove(mark);
    }, RUN_MARK_MS));
  }

  function openTerminal() {
    unseen.delete(currentId);
    updateTerminalAlert();
    terminal.open(results.get(currentId), { title: projectConfig.name, names: names.get(currentId) });
  }

  const builder = {
    currentTabId: () => currentId,
    projectName: () => projectConfig.name || tabs.get(currentId)?.projectConfig?.name || '',
    document: () => buildFlowDocument({ projectConfig, nodes: state.nodes, edges: state.edges, language: getLanguage() }),
    runStarted(id) {
      tabButton(id)?.classList.add('loading');
    },
    runFinished(id, result, doc) {
      // A tab closed while its run was under way has nowhere to keep the result.
      if (!tabs.has(id)) return;
      results.set(id, result);
      names.set(id, Object.fromEntries(doc.nodes.map((node) => [node.id, node.name])));
      unseen.add(id);
      if (!runner.isRunning(id)) tabButton(id)?.classList.remove('loading');
      setRunMark(id, result.status === 'success' ? 'success' : 'error');
      if (id === currentId) openTerminal();
      else updateTerminalAlert();
    },
    // An opened package replaces the current tab's project, nodes and edges; its last result stays.
    loadDocument(doc) {
      const loaded = loadFlowDocument(doc);
      if (loaded.error) {
        window.alert(loaded.error);
        return;
      }
      if (loaded.language) setLanguage(loaded.language);
      projectConfig = loaded.project;
      state.nodes = loaded.nodes;
      state.edges = loaded.edges;
      tabs.set(currentId, { projectConfig: copy(projectConfig), nodes: copy(state.nodes), edges: copy(state.edges) });
      const heading = document.querySelector('.logo-title h1');
      if (heading) heading.textContent = projectConfig.name;
      setLabel(currentId, projectConfig.name);
      canvas.resetInteraction();
      canvas.renderNodes();
      keeper.changed();
    },
  };
  const packages = mountPackage(builder);

  buttons['btn-run'].addEventListener('click', () => {
    if (runner.isRunning(currentId)) runner.cancel(currentId);
    else runCurrentTab(builder, runner);
  });
  buttons['btn-builder-config'].addEventListener('click', openProjectDialog);
  buttons['btn-terminal'].addEventListener('click', openTerminal);
  buttons['btn-import'].addEventListener('click', () => packages.importBuilder());
  buttons['btn-export'].addEventListener('click', () => packages.exportBuilder());
  addButton.addEventListener('click', () => activateTab(createTab()));

  // The tabs kept from the last session come back with their node ids, the current one current.
  // A shell that read them before the page's script ran hands them over (window.tulvarStart), and
  // the first page is drawn with them; otherwise they are asked for at once and the builder is
  // ready when the answer is in.
  const openTabs = ({ kept, stored }) => {
    if (stored) {
      const ids = stored.entries.map((entry) => createTab(entry));
      activateTab(ids[stored.current]);
    } else {
      activateTab(createTab());
    }
    updateTerminalAlert();
    if (kept) keeper.start();
  };
  const handed = handedWorkspace();
  let ready;
  if (handed) {
    openTabs(handed);
    ready = Promise.resolve();
  } else {
    ready = storedWorkspace().then(openTabs);
  }

  // Fetches the chunks of the builder's dialogs ahead of their first opening.
  const preload = () => Promise.all([terminalPart.load(), canvas.preload()]).then(() => {});

  return { openTerminal, confirmDialog, ready, preload };
}
