// Start: the flow's input payload, in the JSON editor, with validation and formatting.

import { elt } from '../../core/dom.js';
import { keyed, t, tElt } from '../../core/i18n.js';
import { button, setStatus, statusLine } from './form.js';
import { formatPayload, validatePayload } from './text-checks.js';

export default {
  type: 'Start',
  build(ctx) {
    const textarea = elt('textarea', { id: 'node-modal-payload', ...keyed({ 'aria-label': 'node.start.payload' }) });
    const status = statusLine('payload-status');
    const show = (result) => setStatus(status, result.text, result.style);
    const element = elt('section', { id: 'payload-section', class: 'node-section', hidden: true },
      tElt('label', 'node.start.payload', { class: 'section-title', for: 'node-modal-payload' }),
      elt('div', { class: 'editor-box' }, textarea),
      elt('div', { class: 'section-actions' },
        button('node.validate', () => show(validatePayload(ctx.editors.payload.getValue())), { id: 'payload-validate' }),
        button('node.format', () => {
          const result = formatPayload(ctx.editors.payload.getValue());
          if (result.value !== undefined) ctx.editors.payload.setValue(result.value);
          show(result);
        }, { id: 'payload-format' }),
        status));
    return {
      element,
      textareas: { payload: textarea },
      open() {
        setStatus(status, t('checks.formatOnlyJsonXml'));
      },
      save(node) {
        node.payload = ctx.editors.payload.getValue();
      },
    };
  },
};
