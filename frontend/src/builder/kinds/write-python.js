// WritePython: inline Python code, a heuristic syntax check, and the @expose.NAME variables the
// code declares, each with a type and a default value.

import { clear, elt } from '../../core/dom.js';
import { alignExposes, completeNode, defaultPythonCode, findExposes } from '../model.js';
import { checkPythonSyntax } from '../../editor/python-aids.js';
import { keyed, t, tElt } from '../../core/i18n.js';
import { button, select, setStatus, statusLine } from './form.js';

const TYPES = [['string', 'str'], ['int', 'int'], ['float', 'float'], ['bool', 'bool'], ['json', 'json']];

export default {
  type: 'WritePython',
  wide: true,
  build(ctx) {
    const textarea = elt('textarea', { id: 'writepy-editor', ...keyed({ 'aria-label': 'node.py.editor' }) });
    const status = statusLine('writepy-status');
    const list = elt('div', { id: 'writepy-exposes', class: 'exposes-list' });
    let rows = []; // [{ name, type (select), value (input) }]
    let loading = false;

    function shown() {
      return rows.map((row) => ({ name: row.name, type: row.type.value, value: row.value.value }));
    }

    function draw(exposes) {
      clear(list);
      rows = exposes.map((expose) => {
        const type = select(TYPES, { class: 'expose-type', 'aria-label': t('node.py.typeOf', { name: expose.name }) });
        type.value = TYPES.some(([value]) => value === expose.type) ? expose.type : 'string';
        const value = elt('input', { type: 'text', class: 'expose-value', value: expose.value ?? '', placeholder: t('node.py.value'), 'aria-label': t('node.py.valueOf', { name: expose.name }) });
        list.append(elt('div', { class: 'expose-row' }, elt('code', { class: 'expose-name' }, '@expose.', elt('strong', {}, expose.name)), type, value));
        return { name: expose.name, type, value };
      });
      if (rows.length === 0) list.append(elt('p', { class: 'exposes-empty' }, t('node.py.noExposes')));
    }

    // On every change of the code: names found keep the type and value of the row of the same name.
    function recompute() {
      if (loading) return;
      const code = ctx.editors.python.getValue();
      const known = rows.length > 0 ? shown() : (ctx.currentNode()?.writePy?.exposes || []);
      draw(findExposes(code).length === 0 ? [] : alignExposes(code, known));
    }

    const element = elt('section', { id: 'writepy-section', class: 'node-section', hidden: true },
      elt('div', { class: 'writepy-columns' },
        elt('div', { class: 'writepy-code' },
          tElt('label', 'node.py.title', { class: 'section-title', for: 'writepy-editor' }),
          elt('div', { class: 'editor-box writepy-editor-box' }, textarea),
          elt('div', { class: 'section-actions' },
            button('node.py.check', () => {
              const problem = checkPythonSyntax(ctx.editors.python.getValue());
              if (problem) setStatus(status, t('node.py.problem', { problem }), 'err');
              else setStatus(status, t('node.py.ok'), 'ok');
            }, { id: 'writepy-check' }),
            status)),
        elt('aside', { class: 'writepy-exposes' },
          tElt('h3', 'node.py.exposes', { class: 'section-title' }),
          list,
          elt('p', { class: 'section-caption' }, tElt('span', 'node.py.caption'), ' ', elt('code', {}, '@expose.NOMBRE'), '.'))));

    return {
      element,
      textareas: { python: textarea },
      editorsReady(editors) {
        editors.python.on('change', recompute);
      },
      open(node) {
        completeNode(node);
        // The stored list follows the code at once, whether or not the dialog is saved.
        node.writePy.exposes = alignExposes(node.writePy.code, node.writePy.exposes);
        draw(node.writePy.exposes);
        loading = true;
        try {
          ctx.editors.python.setValue(node.writePy.code);
        } finally {
          loading = false;
        }
        setStatus(status, '');
      },
      save(node) {
        completeNode(node);
        node.writePy.code = ctx.editors.python.getValue() || defaultPythonCode;
        node.writePy.exposes = shown();
      },
    };
  },
};
