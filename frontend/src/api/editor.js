// The request editor: method, URL and Send; the Body, Params, Headers, Auth and Checks sections;
// the body editor and the response panel with the answer and its checks. Every edit is written
// into the active request at once.

import { clear, elt } from '../core/dom.js';
import { keyed } from '../core/i18n.js';
import { CodeMirror, createEditor, JSON_MODE, setEditorMode } from '../editor/codemirror.js';
import { authOf, BODY_MODES, METHODS, TEXT_MODES, withQueryRows } from './collections.js';
import { attachEditorAids } from '../variables/editor.js';
import { createEnvironmentSelect } from '../variables/environment-select.js';
import { attachFieldAids } from '../variables/fields.js';
import { createChecksEditor } from '../checks/editor.js';
import { normalizeChecks, outcomeCount } from '../checks/rules.js';
import { outcomeList } from '../checks/outcomes.js';

// The fields where {{NAME}} is marked and completed (password fields show only dots, so no marks).
const VARIABLE_FIELDS = '#api-ep-url, .api-kv-key, .api-kv-value, #api-ep-binary-ref, #api-auth-user, #api-auth-key';

// How much of a long answer the response panel takes in one turn: about this many characters,
// cut after a line end.
const RESPONSE_SLICE = 200 * 1024;

function sliceEnd(text, from) {
  if (text.length - from <= RESPONSE_SLICE) return text.length;
  const lineEnd = text.indexOf('\n', from + RESPONSE_SLICE);
  return lineEnd < 0 ? text.length : lineEnd + 1;
}

// CodeMirror modes for the body editor, by body mode.
const BODY_EDITOR_MODES = { json: JSON_MODE, xml: 'application/xml', sparql: 'application/sparql-query', text: 'text/plain' };

const BODY_MODE_LABELS = {
  none: 'api.body.none', json: 'api.body.json', xml: 'api.body.xml', text: 'api.body.text', sparql: 'api.body.sparql',
  urlencoded: 'api.body.urlEncoded', formdata: 'api.body.formData', binary: 'api.body.binary',
};

// The four row tables: where the rows live in the request, and the keys of their inputs' texts.
const TABLES = {
  params: { field: 'params', keyPlaceholder: 'api.row.key', valuePlaceholder: 'api.row.value' },
  headers: { field: 'headers', keyPlaceholder: 'api.row.header', valuePlaceholder: 'api.row.headerValue' },
  urlencoded: { field: 'bodyUrlEncoded', keyPlaceholder: 'api.row.key', valuePlaceholder: 'api.row.value' },
  formdata: { field: 'bodyFormData', keyPlaceholder: 'api.row.key', valuePlaceholder: 'api.row.valueOrRef', partType: true },
};

const EMPTY_REQUEST = Object.freeze({
  method: 'GET', url: '', bodyMode: 'none', bodyText: '', params: [], headers: [],
  bodyUrlEncoded: [], bodyFormData: [], binaryRef: '', auth: { type: 'none' },
});

// An element whose text (or attribute) follows the language.
function i18n(t, tag, key, props = {}) {
  return elt(tag, { ...props, 'data-i18n': key }, t(key));
}

function i18nAttr(t, tag, key, attribute, props = {}, ...children) {
  return elt(tag, { ...props, [attribute]: t(key), 'data-i18n': key, 'data-i18n-attr': attribute }, ...children);
}

function labelled(t, key, control) {
  return elt('label', { class: 'api-field' }, i18n(t, 'span', key, { class: 'api-field-label' }), control);
}

export function createRequestEditor(view) {
  const { t } = view;
  const methodSelect = i18nAttr(t, 'select', 'api.method', 'aria-label', { id: 'api-ep-method', class: 'api-input api-method-select' },
    METHODS.map((m) => elt('option', { value: m }, m)));
  const urlInput = i18nAttr(t, 'input', 'api.url', 'aria-label', { id: 'api-ep-url', class: 'api-input api-url-input', type: 'text', spellcheck: 'false', autocomplete: 'off' });
  const sendButton = i18n(t, 'button', 'api.send', { id: 'api-send', type: 'button', class: 'btn btn-primary api-send-btn' });
  const copyCurlButton = i18n(t, 'button', 'api.copyCurl', { id: 'api-copy-curl', type: 'button', class: 'btn api-copy-curl-btn' });
  copyCurlButton.addEventListener('click', () => view.copyAsCurl());

  const sectionButtons = [['api-ep-body', 'api.body'], ['api-ep-params', 'api.params'], ['api-ep-headers', 'api.headers'], ['api-ep-auth', 'api.auth'], ['api-ep-checks', 'api.checks']]
    .map(([panel, key], index) => i18n(t, 'button', key, {
      type: 'button', class: ['ep-tab-btn', index === 0 && 'active'], 'data-tab': panel, role: 'tab', 'aria-controls': panel,
    }));

  // Body section.
  const bodyModeSelect = elt('select', { id: 'api-ep-body-mode', class: 'api-input' },
    BODY_MODES.map((mode) => i18n(t, 'option', BODY_MODE_LABELS[mode], { value: mode })));
  const bodyStatus = elt('span', { id: 'api-ep-body-status', class: 'api-body-status', role: 'status' });
  const validateButton = i18n(t, 'button', 'api.body.validate', { id: 'api-ep-validate', type: 'button', class: 'btn btn-xs' });
  const formatButton = i18n(t, 'button', 'api.body.format', { id: 'api-ep-format', type: 'button', class: 'btn btn-xs' });
  const bodyEditorHost = elt('div', { class: 'api-body-editor' });
  // The validate and format buttons belong to the text modes; they share the line of the mode
  // select so that the body editor keeps its height in a small window.
  const bodyToolbar = elt('div', { class: 'api-body-toolbar' }, validateButton, formatButton, bodyStatus);
  const textSection = elt('div', { class: 'api-body-section api-body-text-section', 'data-body': 'text' }, bodyEditorHost);

  const tables = {};
  const tableSection = (name, titleKey, addKey) => {
    const rowsHost = elt('div', { class: 'api-kv-rows', 'data-table': name });
    const add = i18n(t, 'button', addKey, { type: 'button', class: 'btn btn-xs api-kv-add', 'data-add': name });
    tables[name] = rowsHost;
    return elt('div', { class: 'api-kv-section' },
      elt('div', { class: 'api-kv-header' }, i18n(t, 'span', titleKey, { class: 'api-section-title' }), add), rowsHost);
  };
  const urlencodedSection = elt('div', { class: 'api-body-section', 'data-body': 'urlencoded' },
    tableSection('urlencoded', 'api.body.urlEncodedTitle', 'api.body.addField'));
  const formdataSection = elt('div', { class: 'api-body-section', 'data-body': 'formdata' },
    tableSection('formdata', 'api.body.formDataTitle', 'api.body.addPart'));
  const binaryInput = i18nAttr(t, 'input', 'api.body.binaryPlaceholder', 'placeholder', { id: 'api-ep-binary-ref', class: 'api-input', type: 'text', spellcheck: 'false' });
  const binarySection = elt('div', { class: 'api-body-section', 'data-body': 'binary' }, labelled(t, 'api.body.binaryRef', binaryInput));

  const bodyPanel = elt('div', { id: 'api-ep-body', class: 'ep-tab-panel active', role: 'tabpanel' },
    elt('div', { class: 'api-body-mode-line' }, labelled(t, 'api.bodyType', bodyModeSelect), bodyToolbar),
    textSection, urlencodedSection, formdataSection, binarySection);
  const paramsPanel = elt('div', { id: 'api-ep-params', class: 'ep-tab-panel', role: 'tabpanel' },
    tableSection('params', 'api.params.title', 'api.params.add'));
  const headersPanel = elt('div', { id: 'api-ep-headers', class: 'ep-tab-panel', role: 'tabpanel' },
    tableSection('headers', 'api.headers.title', 'api.headers.add'));

  // Auth section.
  const authType = elt('select', { id: 'api-auth-type', class: 'api-input' },
    [['none', 'api.auth.none'], ['basic', 'api.auth.basic'], ['bearer', 'api.auth.bearer'], ['apikey', 'api.auth.apiKey']]
      .map(([value, key]) => i18n(t, 'option', key, { value })));
  const authInput = (id, type = 'text') => elt('input', { id, class: 'api-input', type, spellcheck: 'false', autocomplete: 'off' });
  const auth = {
    user: authInput('api-auth-user'),
    pass: authInput('api-auth-pass', 'password'),
    token: authInput('api-auth-token', 'password'),
    apiKeyKey: authInput('api-auth-key'),
    apiKeyValue: authInput('api-auth-value', 'password'),
    apiKeyIn: elt('select', { id: 'api-auth-in', class: 'api-input' },
      i18n(t, 'option', 'api.auth.sendIn.header', { value: 'header' }), i18n(t, 'option', 'api.auth.sendIn.query', { value: 'query' })),
  };
  const authGroups = {
    basic: elt('div', { class: 'api-auth-group', 'data-auth': 'basic' },
      labelled(t, 'api.auth.user', auth.user), labelled(t, 'api.auth.password', auth.pass)),
    bearer: elt('div', { class: 'api-auth-group', 'data-auth': 'bearer' }, labelled(t, 'api.auth.token', auth.token)),
    apikey: elt('div', { class: 'api-auth-group', 'data-auth': 'apikey' },
      labelled(t, 'api.auth.apiKeyKey', auth.apiKeyKey), labelled(t, 'api.auth.apiKeyValue', auth.apiKeyValue),
      labelled(t, 'api.auth.sendIn', auth.apiKeyIn)),
  };
  const authPanel = elt('div', { id: 'api-ep-auth', class: 'ep-tab-panel', role: 'tabpanel' },
    labelled(t, 'api.auth.type', authType), Object.values(authGroups));

  // Checks section: every edit is written into the request at once, as the tables are.
  const checks = createChecksEditor({
    addId: 'api-checks-add',
    onChange: () => {
      const req = request();
      if (!req) return;
      writeChecks(req);
      view.store();
    },
  });
  const checksPanel = elt('div', { id: 'api-ep-checks', class: 'ep-tab-panel', role: 'tabpanel' },
    i18n(t, 'p', 'checks.caption', { class: 'api-checks-caption' }), checks.element);

  const responseStatus = elt('span', { id: 'api-response-status', class: 'api-response-status', role: 'status' }, '—');
  const responseTime = elt('span', { id: 'api-response-time', class: 'api-response-time' });
  const responseHost = elt('div', { id: 'api-response-body', class: 'api-response-editor', role: 'tabpanel' });
  // The answer and, when the request had checks, their outcomes: two tabs over the panel.
  const responseTab = (panel, key, ...extra) => elt('button', {
    type: 'button', class: ['ep-tab-btn', 'api-response-tab', panel === 'api-response-body' && 'active'], 'data-panel': panel, role: 'tab',
    'aria-controls': panel, 'aria-selected': panel === 'api-response-body' ? 'true' : 'false',
  }, i18n(t, 'span', key), ...extra);
  const checksCount = elt('span', { class: 'api-checks-count' });
  const responseTabs = [responseTab('api-response-body', 'api.response'), responseTab('api-response-checks', 'api.checks', ' ', checksCount)];
  const responseTabBar = elt('div', { class: 'api-response-tabs', role: 'tablist', hidden: true }, responseTabs);
  const checksList = elt('div', { id: 'api-response-checks', class: 'api-response-checks', role: 'tabpanel', hidden: true });

  const environment = createEnvironmentSelect('api-environment');
  const root = elt('div', { id: 'api-editor', class: 'api-editor' },
    elt('div', { class: 'api-request-line' }, methodSelect, urlInput, sendButton, environment.element),
    // Copy as cURL sits at the end of the sections' row, leaving the URL field its width.
    elt('div', { class: 'api-section-row' }, elt('div', { class: 'ep-tabs', role: 'tablist' }, sectionButtons), copyCurlButton),
    elt('div', { class: 'ep-panels' }, bodyPanel, paramsPanel, headersPanel, authPanel, checksPanel));
  const response = elt('div', { class: 'api-response' },
    elt('div', { class: 'api-response-header' }, responseStatus, responseTime), responseTabBar, responseHost, checksList);

  const fieldAids = attachFieldAids(root, VARIABLE_FIELDS);
  let bodyEditor = null;
  let responseEditor = null;
  let loadingBody = false;
  let bodyTimer = null;
  let pendingBody = null;

  const request = () => view.activeRequest();

  // ---- drawing ----

  function showBodySection(mode) {
    const kind = TEXT_MODES.includes(mode) ? 'text' : mode;
    for (const section of bodyPanel.querySelectorAll('.api-body-section')) section.hidden = section.dataset.body !== kind;
    bodyToolbar.hidden = kind !== 'text';
    if (bodyEditor && BODY_EDITOR_MODES[mode]) {
      setEditorMode(bodyEditor, BODY_EDITOR_MODES[mode]);
      // A hidden editor measures nothing; measure again once shown.
      bodyEditor.refresh();
    }
  }

  function rowElement(name, row) {
    const spec = TABLES[name];
    const key = elt('input', { class: 'api-input api-kv-key', type: 'text', ...keyed({ placeholder: spec.keyPlaceholder, 'aria-label': spec.keyPlaceholder }), value: row.key ?? '', spellcheck: 'false' });
    const value = elt('input', { class: 'api-input api-kv-value', type: 'text', ...keyed({ placeholder: spec.valuePlaceholder, 'aria-label': spec.valuePlaceholder }), value: row.value ?? '', spellcheck: 'false' });
    // A row switched off stays in the table and is not sent.
    const enabled = elt('input', { class: 'api-kv-enabled', type: 'checkbox', checked: !row.disabled, ...keyed({ 'aria-label': 'api.row.enabled', title: 'api.row.enabled' }) });
    const cells = [enabled, key, value];
    if (spec.partType) {
      cells.push(elt('select', { class: 'api-input api-kv-part', ...keyed({ 'aria-label': 'api.row.partType' }) },
        ['text', 'file'].map((type) => elt('option', { value: type, selected: (row.partType || 'text') === type }, type))));
    }
    const remove = elt('button', { type: 'button', class: 'btn btn-xs api-kv-remove', ...keyed({ 'aria-label': 'api.row.remove', title: 'api.row.remove' }) }, '×');
    return elt('div', { class: ['api-kv-row', spec.partType && 'api-kv-row-part'] }, cells, remove);
  }

  function renderTable(name, req) {
    clear(tables[name]);
    for (const row of req[TABLES[name].field] || []) tables[name].append(rowElement(name, row || {}));
  }

  function showAuthGroup(type) {
    for (const [name, group] of Object.entries(authGroups)) group.hidden = name !== type;
  }

  function render() {
    const req = request() || EMPTY_REQUEST;
    methodSelect.value = METHODS.includes(req.method) ? req.method : 'GET';
    urlInput.value = req.url || '';
    const mode = BODY_MODES.includes(req.bodyMode) ? req.bodyMode : 'none';
    bodyModeSelect.value = mode;
    if (bodyEditor) fillBody(req.bodyText || '');
    showBodySection(mode);
    for (const name of Object.keys(TABLES)) renderTable(name, req);
    binaryInput.value = req.binaryRef || '';
    const a = authOf(req);
    authType.value = a.type;
    auth.user.value = a.user;
    auth.pass.value = a.pass;
    auth.token.value = a.token;
    auth.apiKeyKey.value = a.apiKeyKey;
    auth.apiKeyValue.value = a.apiKeyValue;
    auth.apiKeyIn.value = a.apiKeyIn === 'query' ? 'query' : 'header';
    showAuthGroup(a.type);
    checks.set(normalizeChecks(req.checks));
    bodyStatus.textContent = '';
    for (const control of [methodSelect, urlInput, sendButton, copyCurlButton, bodyModeSelect]) control.disabled = !request();
    fieldAids.redraw();
  }

  // The fill is no edit: it neither marks the tab dirty nor is written back.
  function fillBody(text) {
    flushBody();
    loadingBody = true;
    try {
      if (bodyEditor.getValue() !== text) bodyEditor.setValue(text);
      bodyEditor.clearHistory();
    } finally {
      loadingBody = false;
    }
  }

  // ---- writing the controls into the request ----

  function readTable(name) {
    const spec = TABLES[name];
    return Array.from(tables[name].querySelectorAll('.api-kv-row')).map((rowEl) => {
      const row = { key: rowEl.querySelector('.api-kv-key').value.trim(), value: rowEl.querySelector('.api-kv-value').value };
      if (spec.partType) row.partType = rowEl.querySelector('.api-kv-part').value;
      if (!rowEl.querySelector('.api-kv-enabled').checked) row.disabled = true;
      return row;
    });
  }

  function readAuth() {
    return {
      type: authType.value,
      user: auth.user.value,
      pass: auth.pass.value,
      token: auth.token.value,
      apiKeyKey: auth.apiKeyKey.value,
      apiKeyValue: auth.apiKeyValue.value,
      apiKeyIn: auth.apiKeyIn.value,
    };
  }

  // A request without checks keeps no empty list.
  function writeChecks(req) {
    const rows = checks.read();
    if (rows.length > 0) req.checks = rows;
    else delete req.checks;
  }

  // After a change of the query rows the URL takes every keyed row as a parameter.
  function rebuildUrl(req) {
    req.url = withQueryRows(req.url, req.params);
    urlInput.value = req.url;
    fieldAids.redraw();
  }

  function tableChanged(name) {
    const req = request();
    if (!req) return;
    req[TABLES[name].field] = readTable(name);
    if (name === 'params') rebuildUrl(req);
    view.store();
  }

  // The tables and the authentication fields as they stand, written into the active request;
  // with `store`, each is stored (which clears the tab's dirty flag).
  function writeControls({ store }) {
    const req = request();
    if (!req) return;
    const save = store ? () => view.store() : () => {};
    for (const name of Object.keys(TABLES)) {
      req[TABLES[name].field] = readTable(name);
      save();
    }
    req.auth = readAuth();
    writeChecks(req);
    save();
  }

  // A pending body edit is written now (before the editor shows another request).
  function flushBody() {
    if (!bodyTimer) return;
    clearTimeout(bodyTimer);
    bodyTimer = null;
    const pending = pendingBody;
    pendingBody = null;
    pending();
  }

  function onBodyChange() {
    if (loadingBody) return;
    const req = request();
    const tabId = view.activeTabId();
    if (!req) return;
    clearTimeout(bodyTimer);
    pendingBody = () => {
      req.bodyText = bodyEditor.getValue();
      view.storeLocal();
      view.markDirty(tabId);
    };
    bodyTimer = setTimeout(() => { bodyTimer = null; const run = pendingBody; pendingBody = null; run(); }, 300);
  }

  // ---- wiring ----

  for (const button of sectionButtons) {
    button.addEventListener('click', () => {
      for (const other of sectionButtons) {
        const on = other === button;
        other.classList.toggle('active', on);
        other.setAttribute('aria-selected', on ? 'true' : 'false');
        root.querySelector(`#${other.dataset.tab}`).classList.toggle('active', on);
      }
      if (button.dataset.tab === 'api-ep-body') bodyEditor?.refresh();
    });
  }

  methodSelect.addEventListener('change', () => {
    const req = request();
    if (!req) return;
    req.method = methodSelect.value;
    view.store();
    view.renderTabs();
    view.renderTree();
  });
  urlInput.addEventListener('input', () => {
    const req = request();
    if (!req) return;
    req.url = urlInput.value;
    view.store();
  });
  // A curl command pasted into the URL field becomes the whole request.
  urlInput.addEventListener('paste', (event) => {
    const pasted = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    if (!request() || !view.looksLikeCurl(pasted)) return;
    event.preventDefault();
    view.pasteCurl(pasted);
  });
  urlInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') { event.preventDefault(); view.send(); }
  });
  bodyModeSelect.addEventListener('change', () => {
    const req = request();
    if (!req) return;
    req.bodyMode = bodyModeSelect.value;
    view.store();
    showBodySection(req.bodyMode);
  });
  binaryInput.addEventListener('input', () => {
    const req = request();
    if (!req) return;
    req.binaryRef = binaryInput.value;
    view.store();
  });

  for (const [name, host] of Object.entries(tables)) {
    host.addEventListener('input', () => tableChanged(name));
    host.addEventListener('change', (event) => { if (event.target.matches('select')) tableChanged(name); });
    host.addEventListener('click', (event) => {
      const remove = event.target.closest('.api-kv-remove');
      if (!remove) return;
      remove.closest('.api-kv-row').remove();
      tableChanged(name);
    });
  }
  root.addEventListener('click', (event) => {
    const add = event.target.closest('[data-add]');
    if (!add) return;
    const req = request();
    if (!req) return;
    const name = add.dataset.add;
    const row = TABLES[name].partType ? { key: '', value: '', partType: 'text' } : { key: '', value: '' };
    req[TABLES[name].field] = [...(req[TABLES[name].field] || []), row];
    const element = rowElement(name, row);
    tables[name].append(element);
    element.querySelector('.api-kv-key').focus();
    view.store();
  });

  const authChanged = () => {
    const req = request();
    if (!req) return;
    req.auth = readAuth();
    view.store();
  };
  authType.addEventListener('change', () => { authChanged(); showAuthGroup(authType.value); });
  for (const control of Object.values(auth)) {
    control.addEventListener(control.tagName === 'SELECT' ? 'change' : 'input', authChanged);
  }

  validateButton.addEventListener('click', () => {
    if (bodyModeSelect.value !== 'json') return setBodyStatus('api.body.onlyJson', '');
    try {
      JSON.parse(bodyEditor.getValue());
      setBodyStatus('api.body.validJson', 'success');
    } catch {
      setBodyStatus('api.body.invalidJson', 'warning');
    }
    return undefined;
  });
  formatButton.addEventListener('click', () => {
    if (bodyModeSelect.value !== 'json') return setBodyStatus('api.body.formatOnlyJson', '');
    try {
      bodyEditor.setValue(JSON.stringify(JSON.parse(bodyEditor.getValue()), null, 2));
      setBodyStatus('api.body.formattedJson', 'success');
    } catch {
      setBodyStatus('api.body.formatError', 'warning');
    }
    return undefined;
  });
  function setBodyStatus(key, tone) {
    bodyStatus.textContent = t(key);
    bodyStatus.className = ['api-body-status', tone && `api-body-status-${tone}`].filter(Boolean).join(' ');
  }

  // The two code editors exist from the view's initialisation on.
  function createEditors() {
    if (bodyEditor) return;
    bodyEditor = createEditor(bodyEditorHost, {
      mode: JSON_MODE,
      lineNumbers: true,
      lineWrapping: true,
      indentUnit: 2,
      tabSize: 2,
      screenReaderLabel: t('api.body'),
      extraKeys: { Tab: (cm) => cm.replaceSelection('  ') },
    });
    bodyEditor.on('change', onBodyChange);
    attachEditorAids(bodyEditor);
    responseEditor = createEditor(responseHost, {
      mode: JSON_MODE,
      lineNumbers: true,
      lineWrapping: true,
      readOnly: true,
      screenReaderLabel: t('api.response'),
    });
    // An answer is shown, not edited: no lint pass over what may be megabytes of text.
    responseEditor.setOption('lint', false);
  }

  // The panel takes a long text in slices of lines, the first at once, so that megabytes never
  // hold the page for seconds; a later call (another answer, another tab) stops an earlier one.
  let showing = 0;
  function showResponse(textValue, kind) {
    if (!responseEditor) return;
    const call = ++showing;
    const mode = kind === 'xml' ? 'application/xml' : kind === 'json' ? JSON_MODE : 'text/plain';
    let at = sliceEnd(textValue, 0);
    // A fresh document rather than setValue: emptying one of a few hundred thousand lines line by
    // line costs more than building the new one.
    responseEditor.swapDoc(CodeMirror.Doc(textValue.slice(0, at), mode));
    responseEditor.scrollTo(0, 0);
    const more = () => {
      if (call !== showing || at >= textValue.length) return;
      const end = sliceEnd(textValue, at);
      const piece = textValue.slice(at, end);
      at = end;
      responseEditor.replaceRange(piece, { line: responseEditor.lastLine() });
      setTimeout(more, 0);
    };
    if (at < textValue.length) setTimeout(more, 0);
  }

  function showResponseTab(panel) {
    for (const tab of responseTabs) {
      const on = tab.dataset.panel === panel;
      tab.classList.toggle('active', on);
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    responseHost.hidden = panel !== 'api-response-body';
    checksList.hidden = panel !== 'api-response-checks';
    if (!responseHost.hidden) responseEditor?.refresh();
  }
  for (const tab of responseTabs) tab.addEventListener('click', () => showResponseTab(tab.dataset.panel));

  // The outcomes of the shown answer's checks; null or none: the panel is the answer alone.
  function showCheckOutcomes(outcomes) {
    const list = Array.isArray(outcomes) ? outcomes : [];
    responseTabBar.hidden = list.length === 0;
    if (list.length === 0) {
      checksList.replaceChildren();
      showResponseTab('api-response-body');
      return;
    }
    const { passed, total } = outcomeCount(list);
    checksCount.textContent = `${passed}/${total}`;
    checksCount.classList.toggle('has-failures', passed < total);
    checksList.replaceChildren(outcomeList(list));
  }

  function setResponseStatus(textValue, tone) {
    responseStatus.textContent = textValue;
    responseStatus.className = ['api-response-status', tone && `api-response-status-${tone}`].filter(Boolean).join(' ');
  }

  return {
    root,
    response,
    render,
    createEditors,
    writeControls,
    flushBody,
    bodyText: () => (bodyEditor ? bodyEditor.getValue() : ''),
    hasBodyEditor: () => bodyEditor !== null,
    showResponse,
    showCheckOutcomes,
    setResponseStatus,
    setResponseTime: (value) => { responseTime.textContent = value; },
    refresh: () => { bodyEditor?.refresh(); responseEditor?.refresh(); fieldAids.refresh(); },
  };
}
