// The configuration view: language, Python folders, interpreter and function, global variables,
// environments and time-outs. It reads the backend's active settings, keeps a working copy with a dirty flag, and
// writes the whole record back on save.

import { hasMethod } from '../core/bridge.js';
import { clear, elt, onEnter } from '../core/dom.js';
import { getLanguage, keyed, LANGUAGE_EVENT, setLanguage, t as translateKey, tElt } from '../core/i18n.js';
import { DEFAULTS, normaliseConfig, parseTimeOut, setEntry } from './record.js';
import { environmentsCard } from './environments.js';
import { variableRow } from './variable-row.js';
import { onVariables, refreshVariables } from '../variables/store.js';

const TOAST_SHOWN_MS = 2600;
const TOAST_FADE_MS = 200;

const PYTHON_TYPES = [
  ['python_normal', 'config.python.type.normal'],
  ['python_flask', 'config.python.type.flask'],
  ['python_relative', 'config.python.type.relative'],
];

const LANGUAGE_OPTIONS = [
  ['es', 'config.language.es'],
  ['en', 'config.language.en'],
  ['pt', 'config.language.pt'],
];

// Labels, hints, titles and descriptions are dictionary keys.
function field(labelKey, control, hintKey) {
  return elt('div', { class: 'config-field' },
    tElt('label', labelKey, { class: 'config-label', for: control.id }),
    control,
    hintKey ? tElt('p', hintKey, { class: 'config-hint' }) : null);
}

// A tag is a key, or a plain text when it is a code-like mark ("ms", "KEY = VALUE").
function card({ id, title, tag, plainTag, description }, ...body) {
  const pill = tag ? tElt('span', tag, { class: 'config-card-tag' })
    : plainTag ? elt('span', { class: 'config-card-tag' }, plainTag) : null;
  return elt('section', { class: 'config-card', id, ...keyed({ 'aria-label': title }) },
    elt('div', { class: 'config-card-header' }, tElt('h3', title, { class: 'config-card-title' }), pill),
    tElt('p', description, { class: 'config-card-description' }),
    ...body);
}

// The view's markup, with the placeholder rows that the first load replaces.
function buildMarkup(environments) {
  const controls = {
    language: elt('select', { id: 'config-language', class: 'config-input' },
      LANGUAGE_OPTIONS.map(([value, key]) => tElt('option', key, { value }))),
    pathKey: elt('input', { id: 'config-python-path-key', class: 'config-input', type: 'text', ...keyed({ placeholder: 'config.folders.keyPlaceholder', 'aria-label': 'config.folders.keyLabel' }), autocomplete: 'off', spellcheck: 'false' }),
    pathValue: elt('input', { id: 'config-python-path-value', class: 'config-input', type: 'text', ...keyed({ placeholder: 'config.folders.pathPlaceholder', 'aria-label': 'config.folders.pathLabel' }), autocomplete: 'off', spellcheck: 'false' }),
    addPath: tElt('button', 'config.add', { id: 'config-add-python-path', class: 'btn', type: 'button' }),
    paths: elt('ul', { id: 'config-python-paths', class: 'config-list', ...keyed({ 'aria-label': 'config.folders.list' }) },
      tElt('li', 'config.folders.loading', { class: 'config-list-empty' })),
    interpreter: elt('input', { id: 'config-python-interpreter', class: 'config-input', type: 'text', ...keyed({ placeholder: 'config.python.interpreterPlaceholder' }), autocomplete: 'off', spellcheck: 'false' }),
    pythonType: elt('select', { id: 'config-python-type', class: 'config-input' },
      PYTHON_TYPES.map(([value, key]) => tElt('option', key, { value }))),
    functionName: elt('input', { id: 'config-python-function', class: 'config-input', type: 'text', value: DEFAULTS.functionName, placeholder: DEFAULTS.functionName, autocomplete: 'off', spellcheck: 'false' }),
    globalKey: elt('input', { id: 'config-global-key', class: 'config-input', type: 'text', ...keyed({ placeholder: 'config.globals.keyPlaceholder', 'aria-label': 'config.globals.keyLabel' }), autocomplete: 'off', spellcheck: 'false' }),
    globalValue: elt('input', { id: 'config-global-value', class: 'config-input', type: 'text', ...keyed({ placeholder: 'config.globals.valuePlaceholder', 'aria-label': 'config.globals.valueLabel' }), autocomplete: 'off', spellcheck: 'false' }),
    addGlobal: tElt('button', 'config.add', { id: 'config-add-global', class: 'btn', type: 'button' }),
    globals: elt('tbody', { id: 'config-global-table' },
      elt('tr', { class: 'config-kv-empty' }, tElt('td', 'config.globals.loading', { colspan: '4' }))),
    timeOutBuilder: elt('input', { id: 'config-timeout-builder', class: 'config-input', type: 'number', min: '0', step: '100', value: String(DEFAULTS.timeOutBuilder) }),
    timeOutApiClient: elt('input', { id: 'config-timeout-api-client', class: 'config-input', type: 'number', min: '0', step: '100', value: String(DEFAULTS.timeOutApiClient) }),
    save: tElt('button', 'config.save', { id: 'config-save-all', class: 'btn btn-primary', type: 'button' }),
    reset: tElt('button', 'config.reset', { id: 'config-reset-all', class: 'btn', type: 'button' }),
  };

  const header = elt('header', { id: 'config-header', class: 'config-header' },
    elt('div', { class: 'config-header-text' },
      tElt('h2', 'config.title', { class: 'config-title' }),
      tElt('p', 'config.subtitle', { class: 'config-subtitle' })),
    elt('div', { class: 'config-header-actions' }, controls.reset, controls.save));

  const language = card({
    id: 'config-card-language', title: 'config.language.title', tag: 'config.language.tag', description: 'config.language.description',
  },
  field('config.language.label', controls.language, 'config.language.hint'));

  const folders = card({
    id: 'config-card-python-paths', title: 'config.folders.title', plainTag: 'Calc Python', description: 'config.folders.description',
  },
  elt('div', { class: 'config-add-row' }, controls.pathKey, controls.pathValue, controls.addPath),
  controls.paths);

  const interpreter = card({
    id: 'config-card-python', title: 'config.python.title', plainTag: 'Python', description: 'config.python.description',
  },
  field('config.python.interpreter', controls.interpreter, 'config.python.interpreterHint'),
  elt('div', { class: 'config-field-pair' },
    field('config.python.type', controls.pythonType),
    field('config.python.function', controls.functionName, 'config.python.functionHint')));

  const variables = card({
    id: 'config-card-globals', title: 'config.globals.title', plainTag: 'KEY = VALUE', description: 'config.globals.description',
  },
  elt('div', { class: 'config-add-row' }, controls.globalKey, controls.globalValue, controls.addGlobal),
  elt('div', { class: 'config-table-wrap' },
    elt('table', { class: 'config-kv-table' },
      elt('thead', null, elt('tr', null,
        tElt('th', 'config.globals.key', { scope: 'col' }),
        tElt('th', 'config.globals.value', { scope: 'col' }),
        tElt('th', 'config.globals.sensitive', { scope: 'col' }),
        elt('th', { scope: 'col', class: 'config-kv-remove-col' }, tElt('span', 'config.globals.remove', { class: 'config-visually-hidden' })))),
      controls.globals)));

  const timeOuts = card({
    id: 'config-card-timeouts', title: 'config.timeouts.title', plainTag: 'ms', description: 'config.timeouts.description',
  },
  elt('div', { class: 'config-field-pair' },
    field('config.timeouts.builder', controls.timeOutBuilder, 'config.timeouts.builderHint'),
    field('config.timeouts.apiClient', controls.timeOutApiClient, 'config.timeouts.apiClientHint')));

  const page = elt('div', { class: 'config-page' }, header,
    elt('div', { class: 'config-grid' }, language, timeOuts, interpreter, folders, variables, environments.element));
  return { page, header, controls };
}

// The toast: one at a time, bottom right, gone after a short while.
let toastTimers = [];
function showToast(message, kind = 'success') {
  toastTimers.forEach(clearTimeout);
  toastTimers = [];
  document.getElementById('config-toast')?.remove();
  const toast = elt('div', {
    id: 'config-toast',
    class: ['config-toast', `config-toast-${kind}`],
    role: kind === 'error' ? 'alert' : 'status',
  }, message);
  document.body.append(toast);
  // Visible on the next frame, so that the slide and fade run from the hidden state.
  requestAnimationFrame(() => toast.classList.add('config-toast-visible'));
  toastTimers.push(setTimeout(() => {
    toast.classList.remove('config-toast-visible');
    toastTimers.push(setTimeout(() => toast.remove(), TOAST_FADE_MS));
  }, TOAST_SHOWN_MS));
}

export function mount(root, { bridge, t = translateKey }) {
  const environments = environmentsCard({ t, markDirty: () => markDirty() });
  const { page, header, controls } = buildMarkup(environments);
  clear(root).append(page);
  const withEnvironments = hasMethod('GetEnvironments');

  let working = normaliseConfig({});
  let dirty = false;
  let edits = 0; // counts markDirty calls, so that a save does not clear edits made while it ran
  let indicator = null;

  function drawIndicator() {
    if (!indicator) return;
    indicator.textContent = dirty ? t('dialog.unsaved') : t('dialog.nochanges');
    indicator.classList.toggle('config-dirty-on', dirty);
  }

  function setDirty(flag) {
    dirty = flag;
    if (!indicator) {
      indicator = elt('span', { id: 'config-dirty-indicator', class: 'config-dirty-indicator', role: 'status' });
      header.firstElementChild.append(indicator);
    }
    drawIndicator();
  }
  const markDirty = () => {
    edits += 1;
    setDirty(true);
  };

  // The page's language follows the view at once; setting the language it already has would only
  // rewrite the stored choice and translate the page a second time.
  function applyLanguage(code) {
    if (code !== getLanguage()) setLanguage(code);
  }

  // Row handlers look the working record up when they run: a save or an add replaces it.
  function drawFolders() {
    const entries = Object.entries(working.ConfigPython.PathDefaultFilePython);
    clear(controls.paths);
    if (entries.length === 0) {
      controls.paths.append(elt('li', { class: 'config-list-empty' },
        elt('div', { class: 'config-list-main' }, t('config.folders.none')),
        elt('div', { class: 'config-list-sub' }, t('config.folders.noneHint'))));
      return;
    }
    for (const [name, path] of entries) {
      const remove = elt('button', {
        type: 'button', class: 'config-list-remove', title: t('config.folders.remove'), 'aria-label': t('config.folders.removeNamed', { name }),
        onClick: () => {
          delete working.ConfigPython.PathDefaultFilePython[name];
          drawFolders();
          markDirty();
        },
      }, '✕');
      controls.paths.append(elt('li', { class: 'config-list-item' },
        elt('div', { class: 'config-list-row' },
          elt('span', { class: 'config-list-key' }, name),
          elt('span', { class: 'config-list-main' }, String(path ?? '')),
          remove),
        elt('div', { class: 'config-list-sub' }, `KEY: ${name} · PATH: ${String(path ?? '')}`)));
    }
  }

  function drawVariables() {
    const entries = Object.entries(working.GlobalVar);
    clear(controls.globals);
    if (entries.length === 0) {
      controls.globals.append(elt('tr', { class: 'config-kv-empty' }, elt('td', { colspan: '4' }, t('config.globals.none'))));
      return;
    }
    for (const [name] of entries) {
      controls.globals.append(variableRow({
        t, name,
        variable: () => working.GlobalVar[name],
        edited: markDirty,
        removed: () => {
          delete working.GlobalVar[name];
          drawVariables();
          markDirty();
        },
      }));
    }
  }

  // A stored type that the select does not offer is shown as it is, so that saving keeps it.
  function fillPythonType(type) {
    controls.pythonType.querySelector('.config-option-stored')?.remove();
    if (!PYTHON_TYPES.some(([value]) => value === type)) {
      controls.pythonType.append(elt('option', { value: type, class: 'config-option-stored' }, type));
    }
    controls.pythonType.value = type;
  }

  function fill() {
    const python = working.ConfigPython;
    const language = working.Lenguaje || DEFAULTS.language;
    controls.language.value = language;
    applyLanguage(language);
    controls.interpreter.value = python.PathInterpret;
    controls.functionName.value = python.FunctionExecute || DEFAULTS.functionName;
    fillPythonType(python.TypeExecutePython || DEFAULTS.pythonType);
    drawFolders();
    controls.timeOutBuilder.value = String(working.TimeOutBuilder);
    controls.timeOutApiClient.value = String(working.TimeOutAPiClient);
    drawVariables();
  }

  async function load(withToast) {
    let answer;
    let envs;
    try {
      [answer, envs] = await Promise.all([bridge.GetConfiguration(), withEnvironments ? bridge.GetEnvironments() : {}]);
    } catch (err) {
      console.error('Error obteniendo configuración actual:', err);
      showToast(t('config.toastLoadError'), 'error');
      return;
    }
    working = normaliseConfig(answer);
    fill();
    environments.fill(envs);
    setDirty(false);
    if (withToast) showToast(t('config.toastReloaded'), 'info');
  }

  // The record to save: the working record with what the form shows; rows without a name (and the
  // empty-list rows) are left out.
  function collect() {
    const record = normaliseConfig(working);
    record.Lenguaje = controls.language.value || DEFAULTS.language;
    record.ConfigPython.PathInterpret = controls.interpreter.value.trim();
    record.ConfigPython.FunctionExecute = controls.functionName.value.trim() || DEFAULTS.functionName;
    record.ConfigPython.TypeExecutePython = controls.pythonType.value || DEFAULTS.pythonType;

    const folders = {};
    for (const row of controls.paths.querySelectorAll('.config-list-item')) {
      const name = row.querySelector('.config-list-key')?.textContent.trim() ?? '';
      const path = row.querySelector('.config-list-main')?.textContent.trim() ?? '';
      if (name && path) setEntry(folders, name, path);
    }
    record.ConfigPython.PathDefaultFilePython = folders;

    record.TimeOutBuilder = parseTimeOut(controls.timeOutBuilder.value);
    record.TimeOutAPiClient = parseTimeOut(controls.timeOutApiClient.value);

    const variables = {};
    for (const row of controls.globals.querySelectorAll('.config-kv-row')) {
      const name = row.querySelector('.config-kv-key')?.textContent.trim() ?? '';
      if (!name) continue;
      setEntry(variables, name, {
        ...record.GlobalVar[name],
        Value: row.querySelector('.config-kv-value-input').value.trim(),
        SensitiveData: row.querySelector('.config-kv-sensitive').checked,
      });
    }
    record.GlobalVar = variables;

    working = record;
    return record;
  }

  async function save() {
    const record = collect();
    const editsSaved = edits;
    const envs = environments.collect();
    let answer;
    try {
      answer = await bridge.SaveConfiguration(record);
      if (withEnvironments) await bridge.SaveEnvironments(envs);
    } catch (err) {
      console.error('Error guardando configuración:', err);
      showToast(t('config.toastSaveError'), 'error');
      return;
    }
    const message = typeof answer === 'string' ? answer
      : (answer && typeof answer.message === 'string' && answer.message) || t('config.toastSaved');
    showToast(message, 'success');
    applyLanguage(record.Lenguaje || DEFAULTS.language);
    setDirty(edits !== editsSaved);
    // The marks and switches elsewhere follow what was saved.
    refreshVariables();
  }

  function addFolder() {
    const name = controls.pathKey.value.trim();
    const path = controls.pathValue.value.trim();
    if (!name || !path) return;
    working = normaliseConfig(working);
    setEntry(working.ConfigPython.PathDefaultFilePython, name, path);
    controls.pathKey.value = '';
    controls.pathValue.value = '';
    drawFolders();
    markDirty();
  }

  function addVariable() {
    const name = controls.globalKey.value.trim();
    const value = controls.globalValue.value.trim();
    if (!name) return;
    working = normaliseConfig(working);
    setEntry(working.GlobalVar, name, { Value: value, SensitiveData: false });
    controls.globalKey.value = '';
    controls.globalValue.value = '';
    drawVariables();
    markDirty();
  }


  for (const control of [controls.language, controls.interpreter, controls.functionName, controls.pythonType,
    controls.timeOutBuilder, controls.timeOutApiClient, controls.pathKey, controls.pathValue,
    controls.globalKey, controls.globalValue]) {
    control.addEventListener('input', markDirty);
    control.addEventListener('change', markDirty);
  }
  controls.language.addEventListener('change', () => setLanguage(controls.language.value));
  controls.addPath.addEventListener('click', addFolder);
  controls.addGlobal.addEventListener('click', addVariable);
  controls.pathKey.addEventListener('keydown', onEnter(addFolder));
  controls.pathValue.addEventListener('keydown', onEnter(addFolder));
  controls.globalKey.addEventListener('keydown', onEnter(addVariable));
  controls.globalValue.addEventListener('keydown', onEnter(addVariable));
  controls.save.addEventListener('click', () => { save(); });
  controls.reset.addEventListener('click', () => { load(true); });

  // Texts drawn from the working record (the empty rows, the row buttons) are drawn again.
  const onLanguage = () => {
    drawIndicator();
    drawFolders();
    drawVariables();
    environments.redraw();
  };
  document.addEventListener(LANGUAGE_EVENT, onLanguage);
  const stopFollowing = onVariables((list) => environments.followActive(list.active));
  const onBeforeUnload = (event) => {
    if (!dirty) return;
    event.preventDefault();
    event.returnValue = '';
  };
  window.addEventListener('beforeunload', onBeforeUnload);

  // A page without a backend (opened on its own) keeps the placeholder rows, quietly; a reset
  // there still reports the failure.
  if (hasMethod('GetConfiguration')) load(false);

  return {
    destroy() {
      document.removeEventListener(LANGUAGE_EVENT, onLanguage);
      window.removeEventListener('beforeunload', onBeforeUnload);
      stopFollowing();
    },
  };
}
