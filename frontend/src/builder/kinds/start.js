// Start: the flow's input payload, in the JSON editor, with validation and formatting.

import { elt } from '../../core/dom.js';
import { button, setStatus, statusLine } from './form.js';
import { formatPayload, validatePayload } from './text-checks.js';

export default {
  type: 'Start',
  build(ctx) {
    const textarea = elt('textarea', { id: 'node-modal-payload', 'aria-label': 'Payload inicial (JSON / XML)' });
    const status = statusLine('payload-status');
    const show = (result) => setStatus(status, result.text, result.style);
    const element = elt('section', { id: 'payload-section', class: 'node-section', hidden: true },
      elt('label', { class: 'section-title', for: 'node-modal-payload' }, 'Payload inicial (JSON / XML)'),
      elt('div', { class: 'editor-box' }, textarea),
      elt('div', { class: 'section-actions' },
        button('Validar', () => show(validatePayload(ctx.editors.payload.getValue())), { id: 'payload-validate' }),
        button('Formatear', () => {
          const result = formatPayload(ctx.editors.payload.getValue());
          if (result.value !== undefined) ctx.editors.payload.setValue(result.value);
          show(result);
        }, { id: 'payload-format' }),
        status));
    return {
      element,
      textareas: { payload: textarea },
      open() {
        setStatus(status, 'Solo se formatea JSON/XML');
      },
      save(node) {
        node.payload = ctx.editors.payload.getValue();
      },
    };
  },
};
