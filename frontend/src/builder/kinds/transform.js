// Transform: mappings from paths of earlier responses to paths of the object it builds.

import { elt } from '../../core/dom.js';
import { keyed, t, tElt } from '../../core/i18n.js';
import { button, rowTable } from './form.js';

export default {
  type: 'Transform',
  build(ctx) {
    const table = rowTable({
      headers: ['node.transform.source', 'node.transform.input', 'node.transform.output'],
      className: 'transform-table',
      makeRow(record) {
        const source = elt('select', { class: 'transform-source', ...keyed({ 'aria-label': 'node.transform.source' }) },
          elt('option', { value: '' }, t('node.transform.choose')),
          ctx.state.nodes.map((node) => elt('option', { value: node.id }, `${node.name || node.type} (${node.type})`)));
        source.value = ctx.state.nodes.some((node) => node.id === record.sourceNodeId) ? record.sourceNodeId : '';
        const input = elt('input', { type: 'text', class: 'transform-input', value: record.input ?? '', placeholder: 'Start.response.foo', ...keyed({ 'aria-label': 'node.transform.input' }) });
        const output = elt('input', { type: 'text', class: 'transform-output', value: record.output ?? '', placeholder: 'target.foo', ...keyed({ 'aria-label': 'node.transform.output' }) });
        return { cells: [source, input, output], read: () => ({ sourceNodeId: source.value, input: input.value, output: output.value }) };
      },
    });
    const element = elt('section', { id: 'transform-section', class: 'node-section', hidden: true },
      tElt('h3', 'node.transform.title', { class: 'section-title' }),
      table.element,
      elt('div', { class: 'section-actions' }, button('node.transform.add', () => table.add(), { id: 'transform-add' })));
    return {
      element,
      open(node) {
        table.set(Array.isArray(node.transformMappings) ? node.transformMappings : []);
      },
      save(node) {
        node.transformMappings = table.read()
          .filter((row) => row.sourceNodeId && row.input.trim() && row.output.trim())
          .map((row) => ({ sourceNodeId: row.sourceNodeId, input: row.input.trim(), output: row.output.trim() }));
      },
    };
  },
};
