// EndPoint: the HTTP request a node sends: method, URL, body by mode, query params, headers
// and authentication, and the checks on its answer, on five tabs.

import { elt } from '../../core/dom.js';
import { keyed, tElt } from '../../core/i18n.js';
import { completeNode } from '../model.js';
import { button, field, keptPairs, keyValueTable, select, setStatus, statusLine } from './form.js';
import { formatBody, validateBody } from './text-checks.js';
import { attachEditorAids } from '../../variables/editor.js';
import { attachFieldAids } from '../../variables/fields.js';
import { createChecksEditor } from '../../checks/editor.js';
import { normalizeChecks } from '../../checks/rules.js';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];
const BODY_MODES = [
  ['none', 'node.ep.body.none'], ['json', 'node.ep.body.json'], ['xml', 'node.ep.body.xml'], ['text', 'node.ep.body.text'],
  ['sparql', 'node.ep.body.sparql'], ['urlencoded', 'node.ep.body.urlencoded'], ['formdata', 'node.ep.body.formdata'],
  ['binary', 'node.ep.body.binary'],
];
const TEXT_MODES = ['json', 'xml', 'text', 'sparql'];
const EDITOR_MODES = { json: 'application/json', xml: 'application/xml', sparql: 'text/x-sparql' };
const TABS = [['ep-body-panel', 'node.ep.tab.body'], ['ep-params-panel', 'node.ep.tab.params'], ['ep-headers-panel', 'node.ep.tab.headers'], ['ep-auth-panel', 'node.ep.tab.auth'], ['ep-checks-panel', 'node.ep.tab.checks']];
// The fields where {{NAME}} is marked and completed (the password field shows only dots).
const VARIABLE_FIELDS = '#ep-url, .kv-key, .kv-value, #ep-binary-ref, #ep-auth-basic-user, #ep-auth-bearer-token, #ep-auth-apikey-key, #ep-auth-apikey-value';
const AUTH_TYPES = [['none', 'node.ep.auth.none'], ['basic', 'node.ep.auth.basic'], ['bearer', 'node.ep.auth.bearer'], ['apikey', 'node.ep.auth.apikey']];

export function editorModeFor(bodyMode) {
  return EDITOR_MODES[bodyMode] || 'text/plain';
}

function textInput(id, props = {}) {
  return elt('input', { type: 'text', id, ...props });
}

export default {
  type: 'EndPoint',
  build(ctx) {
    const method = select(METHODS.map((m) => [m, m]), { id: 'ep-method' });
    const url = textInput('ep-url', keyed({ placeholder: 'node.ep.urlPlaceholder' }));

    // Body panel
    const bodyMode = select(BODY_MODES, { id: 'ep-body-mode' }, true);
    const bodyEditor = elt('textarea', { id: 'ep-body-editor', ...keyed({ 'aria-label': 'node.ep.tab.body' }) });
    const bodyStatus = statusLine('ep-body-status');
    const bodyText = elt('div', { id: 'ep-body-text-wrapper', class: 'body-block' },
      elt('div', { class: 'section-actions' },
        button('node.validate', () => {
          setStatus(bodyStatus, '');
          const result = validateBody(bodyMode.value, ctx.editors.body.getValue());
          setStatus(bodyStatus, result.text, result.style);
        }, { id: 'ep-body-validate' }),
        button('node.format', () => {
          setStatus(bodyStatus, '');
          const result = formatBody(bodyMode.value, ctx.editors.body.getValue());
          if (result.value !== undefined) ctx.editors.body.setValue(result.value);
          setStatus(bodyStatus, result.text, result.style);
        }, { id: 'ep-body-format' }),
        bodyStatus),
      elt('div', { class: 'editor-box' }, bodyEditor));
    const urlencoded = keyValueTable();
    const formData = keyValueTable(['node.ep.partType'], (record) => {
      const kind = select([['text', 'text'], ['file', 'file']], { class: 'kv-kind', ...keyed({ 'aria-label': 'node.ep.partType' }) });
      kind.value = record.kind === 'file' ? 'file' : 'text';
      return [{ element: kind, read: () => ({ kind: kind.value || 'text' }) }];
    });
    const binary = textInput('ep-binary-ref', keyed({ placeholder: 'node.ep.binaryPlaceholder' }));
    const bodyBlocks = {
      urlencoded: elt('div', { id: 'ep-urlencoded-wrapper', class: 'body-block' },
        elt('h4', { class: 'block-title' }, 'application/x-www-form-urlencoded'), urlencoded.element,
        button('node.ep.addField', () => urlencoded.add({}), { id: 'ep-urlencoded-add' })),
      formdata: elt('div', { id: 'ep-formdata-wrapper', class: 'body-block' },
        elt('h4', { class: 'block-title' }, 'multipart/form-data'), formData.element,
        button('node.ep.addPart', () => formData.add({ kind: 'text' }), { id: 'ep-formdata-add' })),
      binary: elt('div', { id: 'ep-binary-wrapper', class: 'body-block' }, field('node.ep.binary', binary)),
    };

    // Params and headers
    const params = keyValueTable();
    const headers = keyValueTable();

    // Auth
    const authType = select(AUTH_TYPES, { id: 'ep-auth-type' }, true);
    const basicUser = textInput('ep-auth-basic-user', { autocomplete: 'off' });
    const basicPass = elt('input', { type: 'password', id: 'ep-auth-basic-pass', autocomplete: 'new-password' });
    const bearerToken = textInput('ep-auth-bearer-token', { autocomplete: 'off' });
    const apiKeyKey = textInput('ep-auth-apikey-key', { autocomplete: 'off' });
    const apiKeyValue = textInput('ep-auth-apikey-value', { autocomplete: 'off' });
    const apiKeyIn = select([['header', 'node.ep.auth.inHeader'], ['query', 'node.ep.auth.inQuery']], { id: 'ep-auth-apikey-in' }, true);
    const authBlocks = {
      basic: elt('div', { class: 'auth-block', dataset: { auth: 'basic' } }, field('node.ep.auth.user', basicUser), field('node.ep.auth.password', basicPass)),
      bearer: elt('div', { class: 'auth-block', dataset: { auth: 'bearer' } }, field('node.ep.auth.token', bearerToken)),
      apikey: elt('div', { class: 'auth-block', dataset: { auth: 'apikey' } },
        field('node.ep.auth.apiKeyKey', apiKeyKey), field('node.ep.auth.apiKeyValue', apiKeyValue), field('node.ep.auth.sendIn', apiKeyIn)),
    };

    // Checks on the answer, and whether a failed one stops the flow.
    const checks = createChecksEditor({ addId: 'ep-checks-add' });
    const stopOnFailure = elt('input', { type: 'checkbox', id: 'ep-stop-on-check-failure' });

    const tabButtons = TABS.map(([panel, key]) => tElt('button', key, {
      type: 'button', class: 'ep-tab-btn', dataset: { tab: panel }, role: 'tab', onClick: () => showTab(panel),
    }));
    const panels = {
      'ep-body-panel': elt('div', { id: 'ep-body-panel', class: 'ep-tab-panel', role: 'tabpanel' },
        field('node.ep.bodyType', bodyMode), bodyText, Object.values(bodyBlocks)),
      'ep-params-panel': elt('div', { id: 'ep-params-panel', class: 'ep-tab-panel', role: 'tabpanel' },
        tElt('h4', 'node.ep.params', { class: 'block-title' }), params.element,
        button('node.ep.addParam', () => params.add({}), { id: 'ep-params-add' })),
      'ep-headers-panel': elt('div', { id: 'ep-headers-panel', class: 'ep-tab-panel', role: 'tabpanel' },
        tElt('h4', 'node.ep.headers', { class: 'block-title' }), headers.element,
        button('node.ep.addHeader', () => headers.add({}), { id: 'ep-headers-add' })),
      'ep-auth-panel': elt('div', { id: 'ep-auth-panel', class: 'ep-tab-panel', role: 'tabpanel' },
        field('node.ep.authType', authType), Object.values(authBlocks)),
      'ep-checks-panel': elt('div', { id: 'ep-checks-panel', class: 'ep-tab-panel', role: 'tabpanel' },
        tElt('p', 'checks.caption', { class: 'modal-caption checks-caption' }),
        checks.element,
        elt('label', { class: 'check-field checks-stop', for: 'ep-stop-on-check-failure' }, stopOnFailure, ' ', tElt('span', 'checks.stopOnFailure'))),
    };

    // The four body texts while the dialog is open, so that switching modes back and forth
    // shows each mode's own text and loses none of it.
    let drafts = null;
    let shownMode = 'none';

    function showTab(panel) {
      for (const b of tabButtons) {
        const active = b.dataset.tab === panel;
        b.classList.toggle('active', active);
        b.setAttribute('aria-selected', String(active));
      }
      for (const [id, element] of Object.entries(panels)) element.classList.toggle('active', id === panel);
      ctx.refreshEditors();
    }

    function applyBodyMode(mode) {
      const editor = ctx.editors.body;
      if (TEXT_MODES.includes(shownMode) && drafts) drafts[shownMode] = editor.getValue();
      shownMode = mode;
      bodyText.hidden = !TEXT_MODES.includes(mode);
      for (const [name, block] of Object.entries(bodyBlocks)) block.hidden = name !== mode;
      ctx.setEditorMode(editor, editorModeFor(mode));
      editor.setOption('readOnly', !TEXT_MODES.includes(mode));
      editor.setValue(TEXT_MODES.includes(mode) && drafts ? drafts[mode] : '');
      ctx.refreshEditors();
    }

    function applyAuthType(type) {
      for (const [name, block] of Object.entries(authBlocks)) block.hidden = name !== type;
    }

    bodyMode.addEventListener('change', () => {
      setStatus(bodyStatus, '');
      applyBodyMode(bodyMode.value);
    });
    authType.addEventListener('change', () => applyAuthType(authType.value));

    const element = elt('section', { id: 'endpoint-section', class: 'node-section', hidden: true },
      elt('div', { class: 'field-row endpoint-line' }, field('node.ep.method', method), field('node.ep.url', url)),
      elt('div', { class: 'ep-tabs', role: 'tablist' }, tabButtons),
      Object.values(panels));

    const fieldAids = attachFieldAids(element, VARIABLE_FIELDS);

    return {
      element,
      textareas: { body: bodyEditor },
      editorsReady(editors) {
        attachEditorAids(editors.body);
      },
      open(node) {
        const ep = completeNode(node).endpoint;
        const auth = ep.auth || {};
        const body = ep.body || {};
        method.value = ep.method || 'GET';
        if (method.selectedIndex < 0) method.value = 'GET';
        url.value = ep.url ?? '';
        params.set(ep.params);
        headers.set(ep.headers);
        urlencoded.set(body.urlencoded);
        formData.set(body.formData);
        binary.value = body.binary ?? '';
        authType.value = auth.type || 'none';
        basicUser.value = auth.basicUser ?? '';
        basicPass.value = auth.basicPass ?? '';
        bearerToken.value = auth.bearerToken ?? '';
        apiKeyKey.value = auth.apiKeyKey ?? '';
        apiKeyValue.value = auth.apiKeyValue ?? '';
        apiKeyIn.value = auth.apiKeyIn || 'header';
        applyAuthType(authType.value);
        checks.set(normalizeChecks(ep.checks));
        stopOnFailure.checked = ep.stopOnCheckFailure === true;
        drafts = Object.fromEntries(TEXT_MODES.map((mode) => [mode, body[mode] ?? '']));
        shownMode = 'none';
        bodyMode.value = body.mode || 'none';
        setStatus(bodyStatus, '');
        applyBodyMode(bodyMode.value);
        showTab('ep-body-panel');
        // The names may have changed since the dialog was last open.
        fieldAids.refresh();
      },
      save(node) {
        const ep = completeNode(node).endpoint;
        const mode = bodyMode.value;
        if (TEXT_MODES.includes(mode)) drafts[mode] = ctx.editors.body.getValue();
        const oldBody = ep.body || {};
        ep.method = method.value || 'GET';
        ep.url = url.value.trim();
        ep.params = keptPairs(params.read());
        ep.headers = keptPairs(headers.read());
        ep.auth = {
          type: authType.value,
          basicUser: basicUser.value,
          basicPass: basicPass.value,
          bearerToken: bearerToken.value,
          apiKeyKey: apiKeyKey.value,
          apiKeyValue: apiKeyValue.value,
          apiKeyIn: apiKeyIn.value || 'header',
        };
        // A node without checks keeps no empty list: its document stays as it was.
        const rows = checks.read();
        if (rows.length > 0) ep.checks = rows;
        else delete ep.checks;
        if (stopOnFailure.checked) ep.stopOnCheckFailure = true;
        else delete ep.stopOnCheckFailure;
        ep.body = {
          ...oldBody,
          mode,
          ...Object.fromEntries(TEXT_MODES.map((m) => [m, drafts[m] ?? ''])),
          urlencoded: keptPairs(urlencoded.read()),
          formData: keptPairs(formData.read()).map((row) => ({ key: row.key, value: row.value, kind: row.kind || 'text' })),
          binary: binary.value,
        };
      },
      close() {
        drafts = null;
      },
    };
  },
};
