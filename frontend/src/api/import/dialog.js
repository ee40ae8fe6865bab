// The import dialog: a pasted text or a chosen file, read by the first format that knows it,
// shown as a preview (how many requests, what was not carried, warnings) and stored only on
// "Importar". Cancel, Escape or a click beside the box stores nothing and stops a read under way.

import { clear, elt } from '../../core/dom.js';
import { keyed, tElt } from '../../core/i18n.js';
import { detectFormat, IMPORT_FORMATS, withEnvironment } from './formats.js';

let dialog = null;

// `store(result)` appends the result's collections; the environment, when there is one, is added
// here through the bridge under a name of its own. A `source` (with its `fileName`), such as a file
// chosen with the sidebar's import button, is read at once.
export function openImportDialog({ t, bridge, store, toast, source, fileName }) {
  if (!dialog) dialog = build();
  dialog.open({ t, bridge, store, toast, source, fileName });
  return dialog;
}

function build() {
  const text = elt('textarea', { id: 'api-import-text', class: 'api-input api-import-text', rows: 8, spellcheck: 'false', ...keyed({ 'aria-label': 'import.pasteLabel' }) });
  const file = elt('input', { id: 'api-import-file', type: 'file', class: 'api-import-file', ...keyed({ 'aria-label': 'import.fileLabel' }) });
  const read = tElt('button', 'import.read', { id: 'api-import-read', type: 'button', class: 'btn' });
  const preview = elt('div', { id: 'api-import-preview', class: 'api-import-preview', role: 'status', 'aria-live': 'polite' });
  const cancel = tElt('button', 'dialog.cancel', { id: 'api-import-cancel', type: 'button', class: 'btn' });
  const confirm = tElt('button', 'import.confirm', { id: 'api-import-confirm', type: 'button', class: 'btn btn-primary', disabled: true });
  const title = tElt('h3', 'import.title', { id: 'api-import-title', class: 'api-modal-title' });
  const box = elt('div', { class: 'api-modal api-import-modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'api-import-title' },
    title,
    elt('label', { class: 'api-field' }, tElt('span', 'import.pasteLabel', { class: 'api-field-label' }), text),
    elt('label', { class: 'api-field' }, tElt('span', 'import.fileLabel', { class: 'api-field-label' }), file),
    elt('div', { class: 'api-modal-actions api-import-read-row' }, read),
    preview,
    elt('div', { class: 'api-modal-actions' }, cancel, confirm));
  const root = elt('div', { id: 'api-import-modal-backdrop', class: 'modal-backdrop' }, box);
  document.body.append(root);

  let env = null;
  let result = null;
  let reading = null; // AbortController of the read under way
  // A file handed in with open(): read from here, not shown in the text box, whose layout of a
  // document of megabytes would hold the page for a second.
  let given = null;

  function stopReading() {
    if (reading) reading.abort();
    reading = null;
  }

  function close() {
    stopReading();
    result = null;
    given = null;
    root.classList.remove('open');
  }

  function showError(message) {
    clear(preview);
    preview.append(elt('p', { class: 'api-import-error', role: 'alert' }, env.t('import.error', { message })));
  }

  function showPreview(format, res) {
    const { t: tr } = env;
    clear(preview);
    const rep = res.report || { requests: 0, notCarried: [], warnings: [] };
    preview.append(
      elt('p', { class: 'api-import-format' }, tr('import.format', { name: tr(format.labelKey) })),
      elt('p', { class: 'api-import-count' }, tr('import.requests', { count: rep.requests })));
    if (res.environment) {
      preview.append(elt('p', { class: 'api-import-environment' },
        tr('import.environment', { name: res.environment.name, count: (res.environment.variables || []).length })));
    }
    if (rep.notCarried && rep.notCarried.length > 0) {
      preview.append(elt('p', { class: 'api-import-heading' }, tr('import.notCarried')),
        elt('ul', { class: 'api-import-not-carried' }, rep.notCarried.map((x) => elt('li', {}, tr('import.notCarriedItem', x)))));
    }
    if (rep.warnings && rep.warnings.length > 0) {
      preview.append(elt('p', { class: 'api-import-heading' }, tr('import.warnings')),
        elt('ul', { class: 'api-import-warnings' }, rep.warnings.map((w) => elt('li', {}, w))));
    }
  }

  async function readInput() {
    stopReading();
    result = null;
    confirm.disabled = true;
    const chosen = file.files && file.files[0];
    const fileName = chosen ? chosen.name : given ? given.fileName : '';
    const controller = new AbortController();
    reading = controller;
    clear(preview);
    preview.append(elt('p', {}, env.t('import.reading')));
    try {
      const source = chosen ? await chosen.text() : given ? given.source : text.value;
      const format = detectFormat(source, fileName, IMPORT_FORMATS);
      if (!format) throw new Error(env.t('import.unknownFormat'));
      const reader = await format.load();
      const res = await reader.importText(source, { fileName, signal: controller.signal, onProgress: () => {} });
      if (controller.signal.aborted) return;
      result = res;
      showPreview(format, res);
      confirm.disabled = false;
    } catch (err) {
      if (controller.signal.aborted) return;
      showError(err && err.message ? err.message : String(err));
    } finally {
      if (reading === controller) reading = null;
    }
  }

  async function importResult() {
    if (!result) return;
    const res = result;
    confirm.disabled = true;
    try {
      if (res.environment) {
        const current = await env.bridge.GetEnvironments();
        const { environments } = withEnvironment(current, res.environment);
        await env.bridge.SaveEnvironments(environments);
      }
    } catch (err) {
      showError(err && err.message ? err.message : String(err));
      confirm.disabled = false;
      return;
    }
    await env.store(res);
    const count = (res.collections || []).reduce((n, c) => n + (Array.isArray(c.items) ? c.items.length : 0), 0);
    close();
    if (env.toast) env.toast(env.t('import.done', { count }), true);
  }

  read.addEventListener('click', () => readInput());
  file.addEventListener('change', () => { if (file.files && file.files[0]) readInput(); });
  text.addEventListener('input', () => { result = null; given = null; confirm.disabled = true; });
  confirm.addEventListener('click', () => importResult());
  cancel.addEventListener('click', () => close());
  root.addEventListener('mousedown', (event) => { if (event.target === root) close(); });
  root.addEventListener('keydown', (event) => { if (event.key === 'Escape') close(); });

  return {
    root,
    open(next) {
      env = next;
      text.value = '';
      given = next.source ? { source: next.source, fileName: next.fileName || '' } : null;
      file.value = '';
      clear(preview);
      result = null;
      confirm.disabled = true;
      root.classList.add('open');
      text.focus();
      if (next.source) readInput();
    },
    close,
  };
}
