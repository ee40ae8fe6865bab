// The checks editor of an EndPoint node and of an API client request: one row per check (on/off,
// target, header name or JSON path, operator, expected value), an add button, rows removed with
// their mark and reordered by their handle. The name field shows only for targets that need one,
// the value field only for operators that compare with something.

import { elt } from '../core/dom.js';
import { keyed, tElt } from '../core/i18n.js';
import { rowTable } from '../core/row-table.js';
import {
  TARGETS, needsName, needsValue, newCheck, normalizeCheck, operatorAfterTargetChange, operatorsFor,
} from './rules.js';

const NAME_PLACEHOLDERS = { header: 'checks.placeholder.header', json: 'checks.placeholder.json' };

// Sets an attribute to a key's text and keeps it following the language.
function setKeyed(element, attribute, key) {
  for (const [name, value] of Object.entries(keyed({ [attribute]: key }))) element.setAttribute(name, value);
}

function valuePlaceholder(target, op) {
  if (op === 'in') return 'checks.placeholder.in';
  if (op === 'matches') return 'checks.placeholder.matches';
  if (op.startsWith('length')) return 'checks.placeholder.length';
  if (target === 'time') return 'checks.placeholder.time';
  return 'checks.placeholder.value';
}

function operatorOptions(select, target, op) {
  select.replaceChildren(...operatorsFor(target, op).map((value) => tElt('option', `checks.op.${value}`, { value })));
  select.value = op;
}

function makeRow(record) {
  const check = normalizeCheck(record);
  const enabled = elt('input', { type: 'checkbox', class: 'check-enabled', checked: check.enabled, ...keyed({ 'aria-label': 'checks.enabled', title: 'checks.enabled' }) });
  const target = elt('select', { class: 'check-target', ...keyed({ 'aria-label': 'checks.col.target' }) },
    TARGETS.map((value) => tElt('option', `checks.target.${value}`, { value })));
  target.value = check.target;
  const name = elt('input', { type: 'text', class: 'check-name', value: check.name, spellcheck: 'false', autocomplete: 'off', ...keyed({ 'aria-label': 'checks.col.name' }) });
  const op = elt('select', { class: 'check-op', ...keyed({ 'aria-label': 'checks.col.op' }) });
  const value = elt('input', { type: 'text', class: 'check-value', value: check.value, spellcheck: 'false', autocomplete: 'off', ...keyed({ 'aria-label': 'checks.col.value' }) });
  operatorOptions(op, check.target, check.op);

  function showFields() {
    name.hidden = !needsName(target.value);
    if (!name.hidden) setKeyed(name, 'placeholder', NAME_PLACEHOLDERS[target.value]);
    value.hidden = !needsValue(op.value);
    setKeyed(value, 'placeholder', valuePlaceholder(target.value, op.value));
  }
  target.addEventListener('change', () => {
    operatorOptions(op, target.value, operatorAfterTargetChange(target.value, op.value));
    showFields();
  });
  op.addEventListener('change', showFields);
  showFields();

  return {
    cells: [enabled, target, name, op, value],
    // What is hidden is not stored: a status check keeps no header name it once had.
    read: () => ({
      enabled: enabled.checked,
      target: target.value,
      name: needsName(target.value) ? name.value.trim() : '',
      op: op.value,
      value: needsValue(op.value) ? value.value : '',
    }),
  };
}

// createChecksEditor({ onChange, addId }) -> { element, set(rows), read() }. onChange() follows
// every edit, addition, removal and move.
export function createChecksEditor({ onChange = () => {}, addId } = {}) {
  const table = rowTable({
    headers: ['checks.col.on', 'checks.col.target', 'checks.col.name', 'checks.col.op', 'checks.col.value'],
    className: 'checks-table',
    emptyText: 'checks.empty',
    reorder: true,
    makeRow,
    onChange,
  });
  const add = tElt('button', 'checks.add', {
    type: 'button',
    id: addId,
    class: 'btn btn-xs checks-add',
    onClick: () => {
      table.add(newCheck());
      const rows = element.querySelectorAll('.check-target');
      rows[rows.length - 1]?.focus();
      onChange();
    },
  });
  const element = elt('div', { class: 'checks-editor' }, table.element, add);
  element.addEventListener('input', (event) => { if (event.target.matches('input[type=text]')) onChange(); });
  element.addEventListener('change', (event) => { if (event.target.matches('select, input[type=checkbox]')) onChange(); });
  return {
    element,
    set: (rows) => table.set(Array.isArray(rows) ? rows : []),
    read: () => table.read(),
  };
}
