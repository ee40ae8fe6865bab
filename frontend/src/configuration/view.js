// The configuration view: language, Python folders, interpreter and function, global variables and
// time-outs. It reads the backend's active settings, keeps a working copy with a dirty flag, and
// writes the whole record back on save.

import { hasMethod } from '../core/bridge.js';
import { clear, elt } from '../core/dom.js';
import { getLanguage, LANGUAGE_EVENT, setLanguage } from '../core/i18n.js';
import { DEFAULTS, normaliseConfig, parseTimeOut, setEntry } from './record.js';

const TOAST_SHOWN_MS = 2600;
const TOAST_FADE_MS = 200;

const TEXT = Object.freeze({
  noFolders: 'No hay rutas configuradas',
  noFoldersHint: 'Agrega una ruta con KEY + PATH usando el botón "+ Agregar".',
  noVariables: 'No hay variables globales definidas.',
  saved: 'Configuración guardada con éxito.',
  saveError: 'Error al guardar la configuración.',
  loadError: 'Error al cargar la configuración.',
  reloaded: 'Configuración recargada desde el backend.',
  unsaved: 'Cambios sin guardar',
  noChanges: 'Sin cambios',
});

const PYTHON_TYPES = [
  ['python_normal', 'Python Normal'],
  ['python_flask', 'Python Flask'],
  ['python_relative', 'Python Relative'],
];

// The language select's entries carry dictionary keys; the view's other texts are Spanish.
const LANGUAGE_OPTIONS = [
  ['es', 'config.language.es', 'Español'],
  ['en', 'config.language.en', 'English'],
  ['pt', 'config.language.pt', 'Português'],
];

function i18n(tag, key, text, props = {}) {
  return elt(tag, { ...props, 'data-i18n': key }, text);
}

function field(labelText, control, hint) {
  return elt('div', { class: 'config-field' },
    elt('label', { class: 'config-label', for: control.id }, labelText),
    control,
    hint ? elt('p', { class: 'config-hint' }, hint) : null);
}

function card({ id, title, titleKey, tag, tagKey, description, descriptionKey }, ...body) {
  const heading = titleKey ? i18n('h3', titleKey, title, { class: 'config-card-title' })
    : elt('h3', { class: 'config-card-title' }, title);
  const pill = tagKey ? i18n('span', tagKey, tag, { class: 'config-card-tag' })
    : tag ? elt('span', { class: 'config-card-tag' }, tag) : null;
  const text = descriptionKey ? i18n('p', descriptionKey, description, { class: 'config-card-description' })
    : elt('p', { class: 'config-card-description' }, description);
  return elt('section', { class: 'config-card', id, 'aria-label': title },
    elt('div', { class: 'config-card-header' }, heading, pill),
    text,
    ...body);
}

// The view's markup, with the placeholder rows that the first load replaces.
function buildMarkup() {
  const controls = {
    language: elt('select', { id: 'config-language', class: 'config-input' },
      LANGUAGE_OPTIONS.map(([value, key, text]) => i18n('option', key, text, { value }))),
    pathKey: elt('input', { id: 'config-python-path-key', class: 'config-input', type: 'text', placeholder: 'KEY (ej: etl)', 'aria-label': 'Nombre de la ruta', autocomplete: 'off', spellcheck: 'false' }),
    pathValue: elt('input', { id: 'config-python-path-value', class: 'config-input', type: 'text', placeholder: 'PATH (ej: /opt/scripts/etl)', 'aria-label': 'Carpeta de la ruta', autocomplete: 'off', spellcheck: 'false' }),
    addPath: elt('button', { id: 'config-add-python-path', class: 'btn', type: 'button' }, '+ Agregar'),
    paths: elt('ul', { id: 'config-python-paths', class: 'config-list', 'aria-label': 'Rutas configuradas' },
      elt('li', { class: 'config-list-empty' }, 'Cargando rutas…')),
    interpreter: elt('input', { id: 'config-python-interpreter', class: 'config-input', type: 'text', placeholder: 'Ej: C:\\Python312\\python.exe o /usr/bin/python3', autocomplete: 'off', spellcheck: 'false' }),
    pythonType: elt('select', { id: 'config-python-type', class: 'config-input' },
      PYTHON_TYPES.map(([value, text]) => elt('option', { value }, text))),
    functionName: elt('input', { id: 'config-python-function', class: 'config-input', type: 'text', value: DEFAULTS.functionName, placeholder: DEFAULTS.functionName, autocomplete: 'off', spellcheck: 'false' }),
    globalKey: elt('input', { id: 'config-global-key', class: 'config-input', type: 'text', placeholder: 'KEY (ej: ENV, TOKEN_API, BASE_URL)', 'aria-label': 'Nombre de la variable', autocomplete: 'off', spellcheck: 'false' }),
    globalValue: elt('input', { id: 'config-global-value', class: 'config-input', type: 'text', placeholder: 'Valor (ej: dev, 42, https://api.example.test)', 'aria-label': 'Valor de la variable', autocomplete: 'off', spellcheck: 'false' }),
    addGlobal: elt('button', { id: 'config-add-global', class: 'btn', type: 'button' }, '+ Agregar'),
    globals: elt('tbody', { id: 'config-global-table' },
      elt('tr', { class: 'config-kv-empty' }, elt('td', { colspan: '4' }, 'Cargando variables…'))),
    timeOutBuilder: elt('input', { id: 'config-timeout-builder', class: 'config-input', type: 'number', min: '0', step: '100', value: String(DEFAULTS.timeOutBuilder) }),
    timeOutApiClient: elt('input', { id: 'config-timeout-api-client', class: 'config-input', type: 'number', min: '0', step: '100', value: String(DEFAULTS.timeOutApiClient) }),
    save: i18n('button', 'config.save', 'Guardar cambios', { id: 'config-save-all', class: 'btn btn-primary', type: 'button' }),
    reset: i18n('button', 'config.reset', 'Recargar', { id: 'config-reset-all', class: 'btn', type: 'button' }),
  };

  const header = elt('header', { id: 'config-header', class: 'config-header' },
    elt('div', { class: 'config-header-text' },
      i18n('h2', 'config.title', 'Configuración de la aplicación', { class: 'config-title' }),
      i18n('p', 'config.subtitle', 'Idioma, Python, variables globales y tiempos de espera de Tulvar.', { class: 'config-subtitle' })),
    elt('div', { class: 'config-header-actions' }, controls.reset, controls.save));

  const language = card({
    id: 'config-card-language', title: 'Lenguaje de la aplicación', titleKey: 'config.language.title',
    tag: 'Interfaz', tagKey: 'config.language.tag',
    description: 'Idioma en el que Tulvar muestra sus textos.', descriptionKey: 'config.language.description',
  },
  elt('div', { class: 'config-field' },
    i18n('label', 'config.language.label', 'Idioma', { class: 'config-label', for: 'config-language' }),
    controls.language,
    i18n('p', 'config.language.hint', 'El cambio se ve al instante; guarda para conservarlo.', { class: 'config-hint' })));

  const folders = card({
    id: 'config-card-python-paths', title: 'Rutas de ejecución de scripts Python', tag: 'Calc Python',
    description: 'Carpetas con nombre para los nodos Calc Python: el nodo elige una KEY y su archivo se busca en la carpeta asociada.',
  },
  elt('div', { class: 'config-add-row' }, controls.pathKey, controls.pathValue, controls.addPath),
  controls.paths);

  const interpreter = card({
    id: 'config-card-python', title: 'Intérprete y función principal de Python', tag: 'Python',
    description: 'El programa Python que ejecuta los nodos Calc Python y WritePython, y la función que se llama en cada script.',
  },
  field('Intérprete de Python', controls.interpreter, 'Se usará este ejecutable para lanzar los scripts Python desde Tulvar.'),
  elt('div', { class: 'config-field-pair' },
    field('Tipo de ejecución', controls.pythonType),
    field('Función principal', controls.functionName, 'Vacío usa "main".')));

  const variables = card({
    id: 'config-card-globals', title: 'Variables globales', tag: 'KEY = VALUE',
    description: 'Valores con nombre guardados en la configuración. El valor de una variable marcada como dato sensible no se conserva al reiniciar la aplicación (solo su KEY).',
  },
  elt('div', { class: 'config-add-row' }, controls.globalKey, controls.globalValue, controls.addGlobal),
  elt('div', { class: 'config-table-wrap' },
    elt('table', { class: 'config-kv-table' },
      elt('thead', null, elt('tr', null,
        elt('th', { scope: 'col' }, 'Key'),
        elt('th', { scope: 'col' }, 'Value'),
        elt('th', { scope: 'col' }, 'Dato sensible'),
        elt('th', { scope: 'col', class: 'config-kv-remove-col' }, elt('span', { class: 'config-visually-hidden' }, 'Eliminar')))),
      controls.globals)));

  const timeOuts = card({
    id: 'config-card-timeouts', title: 'Tiempos de espera por endpoint', tag: 'ms',
    description: 'Límite de tiempo de cada request HTTP, en milisegundos. Se aplica desde el siguiente envío; 0 usa el límite por defecto de 30 segundos.',
  },
  elt('div', { class: 'config-field-pair' },
    field('Builder (ms)', controls.timeOutBuilder, 'Cada request de un nodo EndPoint al ejecutar un flujo del builder espera como máximo este tiempo.'),
    field('API Client (ms)', controls.timeOutApiClient, 'Cada request enviado desde el API Client espera como máximo este tiempo.')));

  const page = elt('div', { class: 'config-page' }, header,
    elt('div', { class: 'config-grid' }, language, timeOuts, interpreter, folders, variables));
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

function orFallback(t, key, fallback) {
  const text = t(key);
  return text && text !== key ? text : fallback;
}

export function mount(root, { bridge, t }) {
  const { page, header, controls } = buildMarkup();
  clear(root).append(page);

  let working = normaliseConfig({});
  let dirty = false;
  let edits = 0; // counts markDirty calls, so that a save does not clear edits made while it ran
  let indicator = null;

  function drawIndicator() {
    if (!indicator) return;
    indicator.textContent = dirty ? orFallback(t, 'dialog.unsaved', TEXT.unsaved) : orFallback(t, 'dialog.nochanges', TEXT.noChanges);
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
        elt('div', { class: 'config-list-main' }, TEXT.noFolders),
        elt('div', { class: 'config-list-sub' }, TEXT.noFoldersHint)));
      return;
    }
    for (const [name, path] of entries) {
      const remove = elt('button', {
        type: 'button', class: 'config-list-remove', title: 'Eliminar ruta', 'aria-label': `Eliminar ruta ${name}`,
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
      controls.globals.append(elt('tr', { class: 'config-kv-empty' }, elt('td', { colspan: '4' }, TEXT.noVariables)));
      return;
    }
    for (const [name, variable] of entries) {
      const value = elt('input', {
        type: 'text', class: 'config-input config-kv-value-input', value: variable.Value,
        'aria-label': `Valor de ${name}`, autocomplete: 'off', spellcheck: 'false',
        onInput: () => {
          if (working.GlobalVar[name]) working.GlobalVar[name].Value = value.value;
          markDirty();
        },
      });
      const caption = elt('span', { class: 'config-kv-sensitive-label' });
      const showCaption = () => { caption.textContent = sensitive.checked ? 'Dato sensible' : 'Persistir'; };
      const sensitive = elt('input', {
        type: 'checkbox', class: 'config-kv-sensitive', checked: variable.SensitiveData,
        onChange: () => {
          if (working.GlobalVar[name]) working.GlobalVar[name].SensitiveData = sensitive.checked;
          showCaption();
          markDirty();
        },
      });
      showCaption();
      const remove = elt('button', {
        type: 'button', class: 'config-kv-remove', title: 'Eliminar variable', 'aria-label': `Eliminar variable ${name}`,
        onClick: () => {
          delete working.GlobalVar[name];
          drawVariables();
          markDirty();
        },
      }, '✕');
      controls.globals.append(elt('tr', { class: 'config-kv-row' },
        elt('td', { class: 'config-kv-key' }, name),
        elt('td', null, value),
        elt('td', null, elt('label', { class: 'config-kv-sensitive-wrap' }, sensitive, caption)),
        elt('td', { class: 'config-kv-remove-col' }, remove)));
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
    try {
      answer = await bridge.GetConfiguration();
    } catch (err) {
      console.error('Error obteniendo configuración actual:', err);
      showToast(orFallback(t, 'config.toastLoadError', TEXT.loadError), 'error');
      return;
    }
    working = normaliseConfig(answer);
    fill();
    setDirty(false);
    if (withToast) showToast(orFallback(t, 'config.toastReloaded', TEXT.reloaded), 'info');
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
    let answer;
    try {
      answer = await bridge.SaveConfiguration(record);
    } catch (err) {
      console.error('Error guardando configuración:', err);
      showToast(TEXT.saveError, 'error');
      return;
    }
    const message = typeof answer === 'string' ? answer
      : (answer && typeof answer.message === 'string' && answer.message) || TEXT.saved;
    showToast(message, 'success');
    applyLanguage(record.Lenguaje || DEFAULTS.language);
    setDirty(edits !== editsSaved);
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

  // Enter in a new-entry field adds the entry, as the button does.
  const addOnEnter = (add) => (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      add();
    }
  };

  for (const control of [controls.language, controls.interpreter, controls.functionName, controls.pythonType,
    controls.timeOutBuilder, controls.timeOutApiClient, controls.pathKey, controls.pathValue,
    controls.globalKey, controls.globalValue]) {
    control.addEventListener('input', markDirty);
    control.addEventListener('change', markDirty);
  }
  controls.language.addEventListener('change', () => setLanguage(controls.language.value));
  controls.addPath.addEventListener('click', addFolder);
  controls.addGlobal.addEventListener('click', addVariable);
  controls.pathKey.addEventListener('keydown', addOnEnter(addFolder));
  controls.pathValue.addEventListener('keydown', addOnEnter(addFolder));
  controls.globalKey.addEventListener('keydown', addOnEnter(addVariable));
  controls.globalValue.addEventListener('keydown', addOnEnter(addVariable));
  controls.save.addEventListener('click', () => { save(); });
  controls.reset.addEventListener('click', () => { load(true); });

  const onLanguage = () => drawIndicator();
  document.addEventListener(LANGUAGE_EVENT, onLanguage);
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
    },
  };
}
