// Small form pieces shared by the node dialog's sections: labelled fields, status lines and
// editable row tables. Labels are tied to their controls so that every control has a name.

import { clear, elt } from '../../core/dom.js';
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

// A table of editable rows with a header (dictionary keys) and a remove mark per row. makeRow(record) returns
// { cells: [elements], read() }; the table reads its rows back in order.
export function rowTable({ headers, makeRow, emptyText, className }) {
  const body = elt('tbody');
  const rows = [];
  const table = elt('table', { class: ['row-table', className] },
    elt('thead', {}, elt('tr', {}, headers.map((key) => tElt('th', key, { scope: 'col' })), elt('th', { class: 'row-remove-head' }, tElt('span', 'node.rows.remove', { class: 'visually-hidden' })))),
    body);

  function redrawEmpty() {
    body.querySelector('.row-table-empty')?.remove();
    if (rows.length === 0 && emptyText) {
      body.append(elt('tr', { class: 'row-table-empty' }, tElt('td', emptyText, { colspan: headers.length + 1 })));
    }
  }

  function add(record = {}) {
    const row = makeRow(record);
    const entry = { row };
    const remove = elt('button', {
      type: 'button',
      class: 'row-remove',
      ...keyed({ title: 'node.rows.removeRow', 'aria-label': 'node.rows.removeRow' }),
      onClick: () => {
        rows.splice(rows.indexOf(entry), 1);
        entry.element.remove();
        redrawEmpty();
      },
    }, '✕');
    entry.element = elt('tr', {}, row.cells.map((cell) => elt('td', {}, cell)), elt('td', { class: 'row-remove-cell' }, remove));
    rows.push(entry);
    body.querySelector('.row-table-empty')?.remove();
    body.append(entry.element);
    return row;
  }

  return {
    element: table,
    add,
    set(records) {
      clear(body);
      rows.length = 0;
      for (const record of records || []) add(record);
      redrawEmpty();
    },
    read() {
      return rows.map((entry) => entry.row.read());
    },
  };
}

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
