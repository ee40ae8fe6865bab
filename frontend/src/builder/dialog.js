// The node dialog: the fields every node has, plus the section of the node's kind (kinds/).
// "Guardar" writes the controls back into the model and redraws; "Cerrar" only closes.

import { elt } from '../core/dom.js';
import { tElt } from '../core/i18n.js';
import { hasMethod } from '../core/bridge.js';
import { JSON_MODE, editorFromTextArea, setEditorMode } from '../editor/codemirror.js';
import { PYTHON_EDITOR_OPTIONS, attachMemberHints } from '../editor/python-aids.js';
import { KINDS_WITH_SECTIONS } from './kinds/index.js';
import { field } from './kinds/form.js';

const EDITOR_OPTIONS = {
  payload: { mode: JSON_MODE, lineNumbers: true, tabSize: 2, indentUnit: 2, lineWrapping: true },
  body: { mode: JSON_MODE, lineNumbers: true, tabSize: 2, indentUnit: 2, lineWrapping: true },
  python: PYTHON_EDITOR_OPTIONS,
};

// mountNodeDialog({ state, bridge, renderNodes }) -> { open(id), close(), isOpen() }
export function mountNodeDialog({ state, bridge, renderNodes }) {
  let openId = null;
  let editors = null;
  let hints = { close() {} };
  let returnFocus = null;

  const ctx = {
    state,
    bridge,
    editors: {},
    setEditorMode,
    hasBridgeMethod: hasMethod,
    openNodeId: () => openId,
    currentNode: () => state.nodes.find((node) => node.id === openId) || null,
    refreshEditors() {
      for (const editor of Object.values(ctx.editors)) editor.refresh();
    },
  };

  // The dialog's elements are built when it is first opened: most sessions start without it.
  let ui = null;

  function build() {
    const sections = new Map(KINDS_WITH_SECTIONS.map((kind) => [kind.type, { kind, ...kind.build(ctx) }]));
    const idLabel = elt('div', { id: 'node-modal-id', class: 'node-modal-id' });
    const typeField = elt('input', { type: 'text', id: 'node-modal-type', readOnly: true });
    const nameField = elt('input', { type: 'text', id: 'node-modal-name', autocomplete: 'off' });
    const descriptionField = elt('textarea', { id: 'node-modal-description', rows: 3 });
    const box = elt('div', { id: 'node-modal', class: 'node-modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'node-modal-title' },
      tElt('h2', 'node.title', { id: 'node-modal-title', class: 'modal-title' }),
      tElt('p', 'node.caption', { class: 'modal-caption' }),
      elt('div', { class: 'node-common' },
        elt('div', { class: 'node-id-line' }, tElt('span', 'node.id', { class: 'field-label', id: 'node-modal-id-label' }), idLabel),
        field('node.type', typeField),
        field('node.name', nameField),
        field('node.description', descriptionField)),
      [...sections.values()].map((section) => section.element),
      elt('div', { class: 'modal-actions' },
        tElt('button', 'node.close', { type: 'button', id: 'node-modal-cancel', class: 'btn', onClick: () => close() }),
        tElt('button', 'node.save', { type: 'button', id: 'node-modal-save', class: 'btn btn-primary', onClick: () => save() })));
    idLabel.setAttribute('aria-labelledby', 'node-modal-id-label');
    const backdrop = elt('div', { id: 'node-modal-backdrop', class: 'modal-backdrop node-modal-backdrop' }, box);
    document.body.append(backdrop);
    ui = { sections, idLabel, typeField, nameField, descriptionField, box, backdrop };
    createEditors();
  }

  function createEditors() {
    editors = {};
    for (const section of ui.sections.values()) {
      for (const [name, textarea] of Object.entries(section.textareas || {})) {
        // The editor's own input takes the name of the text area it replaces.
        editors[name] = editorFromTextArea(textarea, { ...EDITOR_OPTIONS[name], screenReaderLabel: textarea.getAttribute('aria-label') });
      }
    }
    Object.assign(ctx.editors, editors);
    hints = attachMemberHints(editors.python);
    for (const section of ui.sections.values()) section.editorsReady?.(editors);
  }

  function open(id) {
    const node = state.nodes.find((candidate) => candidate.id === id);
    if (!node) return;
    if (!ui) build();
    const { sections, box, backdrop } = ui;
    if (!openId) returnFocus = document.activeElement;
    for (const section of sections.values()) section.close?.();
    openId = node.id;
    ui.idLabel.textContent = node.id;
    ui.typeField.value = node.type;
    ui.nameField.value = node.name ?? '';
    ui.descriptionField.value = node.description ?? '';
    for (const section of sections.values()) section.element.hidden = true;
    hints.close();
    const current = sections.get(node.type);
    box.classList.toggle('writepy-modal', Boolean(current?.kind.wide));
    backdrop.classList.add('open');
    editors.payload.setValue(node.payload ?? '');
    sections.get('Start').open(node);
    if (current) {
      current.element.hidden = false;
      if (node.type !== 'Start') current.open(node);
    }
    // The editors measure themselves only once their section is visible.
    ctx.refreshEditors();
    ui.nameField.focus();
  }

  function close() {
    if (!ui) return;
    ui.backdrop.classList.remove('open');
    ui.box.classList.remove('writepy-modal');
    for (const section of ui.sections.values()) section.close?.();
    openId = null;
    hints.close();
    if (returnFocus && returnFocus.isConnected) returnFocus.focus({ preventScroll: true });
    returnFocus = null;
  }

  function save() {
    const node = ctx.currentNode();
    if (!node) return;
    node.name = ui.nameField.value.trim() || node.type;
    node.description = ui.descriptionField.value.trim();
    ui.sections.get(node.type)?.save(node);
    close();
    renderNodes();
  }

  return { open, close, isOpen: () => openId !== null };
}
