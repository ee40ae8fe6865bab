// The environments card of the configuration view: named sets of variables (dev, staging, prod)
// added, renamed and deleted here, each with its variables edited as the global ones are, and the
// active environment chosen. The view saves it with the rest of the form.

import { clear, elt, onEnter } from '../core/dom.js';
import { keyed, tElt } from '../core/i18n.js';
import { confirmDialog } from '../core/confirm-dialog.js';
import { variableRow } from './variable-row.js';
import { collectEnvironments, environmentNameProblem, normaliseEnvironments, renameEnvironment, setEntry } from './record.js';

const input = (id, placeholder, label) => elt('input', {
  id, class: 'config-input', type: 'text', autocomplete: 'off', spellcheck: 'false', ...keyed({ placeholder, 'aria-label': label }),
});

// environmentsCard({ t, markDirty }) -> { element, fill(raw), collect(), followActive(name) }
export function environmentsCard({ t, markDirty }) {
  const controls = {
    name: input('config-env-name', 'config.envs.namePlaceholder', 'config.envs.nameLabel'),
    add: tElt('button', 'config.add', { id: 'config-env-add', class: 'btn', type: 'button' }),
    rename: tElt('button', 'config.envs.rename', { id: 'config-env-rename', class: 'btn', type: 'button', ...keyed({ title: 'config.envs.renameHint' }) }),
    remove: tElt('button', 'config.envs.delete', { id: 'config-env-delete', class: 'btn', type: 'button' }),
    status: elt('p', { id: 'config-env-status', class: 'config-hint config-env-status', role: 'status' }),
    edited: elt('select', { id: 'config-env-edited', class: 'config-input' }),
    active: elt('select', { id: 'config-env-active', class: 'config-input' }),
    key: input('config-env-var-key', 'config.globals.keyPlaceholder', 'config.globals.keyLabel'),
    value: input('config-env-var-value', 'config.globals.valuePlaceholder', 'config.globals.valueLabel'),
    addVariable: tElt('button', 'config.add', { id: 'config-env-var-add', class: 'btn', type: 'button' }),
    table: elt('tbody', { id: 'config-env-table' }),
  };
  const field = (key, control) => elt('div', { class: 'config-field' }, tElt('label', key, { class: 'config-label', for: control.id }), control);
  const element = elt('section', { class: 'config-card', id: 'config-card-environments', ...keyed({ 'aria-label': 'config.envs.title' }) },
    elt('div', { class: 'config-card-header' }, tElt('h3', 'config.envs.title', { class: 'config-card-title' }),
      elt('span', { class: 'config-card-tag' }, '{{NAME}}')),
    tElt('p', 'config.envs.description', { class: 'config-card-description' }),
    elt('div', { class: 'config-add-row' }, controls.name, controls.add, controls.rename, controls.remove),
    controls.status,
    elt('div', { class: 'config-field-pair' }, field('config.envs.edited', controls.edited), field('config.envs.active', controls.active)),
    elt('div', { class: 'config-add-row' }, controls.key, controls.value, controls.addVariable),
    elt('div', { class: 'config-table-wrap' },
      elt('table', { class: 'config-kv-table' },
        elt('thead', null, elt('tr', null,
          tElt('th', 'config.globals.key', { scope: 'col' }),
          tElt('th', 'config.globals.value', { scope: 'col' }),
          tElt('th', 'config.globals.sensitive', { scope: 'col' }),
          elt('th', { scope: 'col', class: 'config-kv-remove-col' }, tElt('span', 'config.globals.remove', { class: 'config-visually-hidden' })))),
        controls.table)));

  let record = normaliseEnvironments({});
  let edited = '';

  const names = () => Object.keys(record.Environments);
  const say = (key, values) => { controls.status.textContent = key ? t(key, values) : ''; };

  function drawSelects() {
    const list = names();
    if (!list.includes(edited)) edited = list[0] ?? '';
    controls.edited.replaceChildren(...(list.length ? list.map((name) => elt('option', { value: name }, name))
      : [elt('option', { value: '' }, t('config.envs.none'))]));
    controls.edited.value = edited;
    controls.active.replaceChildren(elt('option', { value: '' }, t('env.none')), ...list.map((name) => elt('option', { value: name }, name)));
    controls.active.value = record.Active;
    const none = list.length === 0;
    for (const control of [controls.edited, controls.rename, controls.remove, controls.key, controls.value, controls.addVariable]) control.disabled = none;
  }

  function drawTable() {
    clear(controls.table);
    const environment = record.Environments[edited];
    const entries = environment ? Object.entries(environment.Variables) : [];
    if (entries.length === 0) {
      controls.table.append(elt('tr', { class: 'config-kv-empty' },
        elt('td', { colspan: '4' }, t(environment ? 'config.envs.noVariables' : 'config.envs.none'))));
      return;
    }
    for (const [name] of entries) {
      controls.table.append(variableRow({
        t, name, rowClass: 'config-kv-row config-env-row',
        variable: () => record.Environments[edited]?.Variables[name],
        edited: markDirty,
        removed: () => {
          delete record.Environments[edited]?.Variables[name];
          drawTable();
          markDirty();
        },
      }));
    }
  }

  function draw() {
    drawSelects();
    drawTable();
  }

  function addEnvironment() {
    const name = controls.name.value.trim();
    const problem = environmentNameProblem(record, name, null);
    if (problem) return say(problem);
    setEntry(record.Environments, name, { Variables: {} });
    return show(name);
  }

  function rename() {
    const name = controls.name.value.trim();
    if (!edited) return undefined;
    const problem = environmentNameProblem(record, name, edited);
    if (problem) return say(problem);
    record = renameEnvironment(record, edited, name);
    return show(name);
  }

  // After an add or a rename: the environment `name` is the one edited, and the name field is free.
  function show(name) {
    edited = name;
    controls.name.value = '';
    say('');
    draw();
    markDirty();
    return undefined;
  }

  async function remove() {
    if (!edited) return;
    const name = edited;
    const yes = await confirmDialog({
      title: t('config.envs.deleteTitle'),
      message: t('config.envs.deleteMessage', { name }),
      confirmLabel: t('config.envs.delete'),
      danger: true,
    });
    if (!yes || !Object.hasOwn(record.Environments, name)) return;
    delete record.Environments[name];
    if (record.Active === name) record.Active = '';
    edited = '';
    say('');
    draw();
    markDirty();
  }

  function addVariable() {
    const name = controls.key.value.trim();
    const environment = record.Environments[edited];
    if (!name || !environment) return;
    setEntry(environment.Variables, name, { Value: controls.value.value.trim(), SensitiveData: false });
    controls.key.value = '';
    controls.value.value = '';
    drawTable();
    markDirty();
  }

  controls.add.addEventListener('click', addEnvironment);
  controls.name.addEventListener('keydown', onEnter(addEnvironment));
  controls.rename.addEventListener('click', rename);
  controls.remove.addEventListener('click', () => { remove(); });
  controls.addVariable.addEventListener('click', addVariable);
  controls.key.addEventListener('keydown', onEnter(addVariable));
  controls.value.addEventListener('keydown', onEnter(addVariable));
  controls.edited.addEventListener('change', () => {
    edited = controls.edited.value;
    drawTable();
  });
  controls.active.addEventListener('change', () => {
    record.Active = controls.active.value;
    markDirty();
  });
  for (const control of [controls.name, controls.key, controls.value]) control.addEventListener('input', markDirty);

  draw();

  return {
    element,
    fill(raw) {
      record = normaliseEnvironments(raw);
      say('');
      draw();
    },
    collect() {
      record = collectEnvironments(record);
      return record;
    },
    // A switch made elsewhere (the builder's or the API client's) shows here without an edit.
    followActive(name) {
      if (name !== record.Active && (name === '' || Object.hasOwn(record.Environments, name))) {
        record.Active = name;
        controls.active.value = name;
      }
    },
    redraw: draw,
  };
}
