// One row of a variables table (the global variables and an environment's alike): the name, its
// value, the sensitive switch with its caption, and a remove button. `variable()` gives the entry
// the row edits as it is now (or nothing once it is gone); `edited()` is called after each edit
// and `removed()` once the remove button was pressed.

import { elt } from '../core/dom.js';

export function variableRow({ t, name, variable, rowClass = 'config-kv-row', edited, removed }) {
  const value = elt('input', {
    type: 'text', class: 'config-input config-kv-value-input', value: variable().Value,
    'aria-label': t('config.globals.valueOf', { name }), autocomplete: 'off', spellcheck: 'false',
    onInput: () => {
      if (variable()) variable().Value = value.value;
      edited();
    },
  });
  const caption = elt('span', { class: 'config-kv-sensitive-label' });
  const sensitive = elt('input', {
    type: 'checkbox', class: 'config-kv-sensitive', checked: variable().SensitiveData,
    onChange: () => {
      if (variable()) variable().SensitiveData = sensitive.checked;
      showCaption();
      edited();
    },
  });
  const showCaption = () => { caption.textContent = t(sensitive.checked ? 'config.globals.sensitive' : 'config.globals.persist'); };
  showCaption();
  const remove = elt('button', {
    type: 'button', class: 'config-kv-remove', title: t('config.globals.removeVariable'), 'aria-label': t('config.globals.removeNamed', { name }),
    onClick: removed,
  }, '✕');
  return elt('tr', { class: rowClass },
    elt('td', { class: 'config-kv-key' }, name),
    elt('td', null, value),
    elt('td', null, elt('label', { class: 'config-kv-sensitive-wrap' }, sensitive, caption)),
    elt('td', { class: 'config-kv-remove-col' }, remove));
}
