// Small form pieces shared by the node dialog's sections: labelled fields, status lines and
// editable row tables. Labels are tied to their controls so that every control has a name.

import { elt } from '../../core/dom.js';
import { rowTable } from '../../core/row-table.js';
import { keyed, tElt } from '../../core/i18n.js';

let serial = 0;
function autoId(prefix) {
  serial += 1;
  return `${prefix}-${serial}`;
}

// A label (a dictionary key) above a control; the control gets an id when it has none, so the
// label names it.
export function field(labelKey, control, extra) {
  if (!control.id) control.id = autoId('node-field');
  return elt('div', { class: 'modal-field' }, tElt('label', labelKey, { for: control.id }), control, extra);
}

export function statusLine(id) {
  return elt('div', { id, class: 'status-line', role: 'status', 'aria-live': 'polite' });
}

// style: "ok", "err" or "" (neutral).
export function setStatus(line, text, style = '') {
  line.textContent = text;
  line.classList.toggle('ok', style === 'ok');
  line.classList.toggle('err', style === 'err');
}

export function button(labelKey, onClick, props = {}) {
  return tElt('button', labelKey, { type: 'button', class: ['btn', 'btn-xs', props.class], id: props.id, onClick });
}

// entries: [value, label]; with `keys`, each label is a dictionary key.
export function select(entries, props = {}, keys = false) {
  return elt('select', props, entries.map(([value, label]) => (keys ? tElt('option', label, { value }) : elt('option', { value }, label))));
}

// The table of editable rows lives in core, shared with the API client's checks.
export { rowTable };

// Key / value rows (params, headers, url-encoded fields): { key, value } records.
export function keyValueTable(extraHeaders = [], extraCells = () => []) {
  return rowTable({
    headers: ['node.kv.key', 'node.kv.value', ...extraHeaders],
    className: 'kv-table',
    makeRow(record) {
      const key = elt('input', { type: 'text', class: 'kv-key', value: record.key ?? '', ...keyed({ 'aria-label': 'node.kv.key' }) });
      const value = elt('input', { type: 'text', class: 'kv-value', value: record.value ?? '', ...keyed({ 'aria-label': 'node.kv.value' }) });
      const extra = extraCells(record);
      return {
        cells: [key, value, ...extra.map((e) => e.element)],
        read: () => Object.assign({ key: key.value, value: value.value }, ...extra.map((e) => e.read())),
      };
    },
  });
}

// Rows with a non-blank key, the key trimmed and the value as typed.
export function keptPairs(rows) {
  return rows.filter((row) => row.key.trim() !== '').map((row) => ({ ...row, key: row.key.trim() }));
}
