// Router: one row per edge that leaves the node, with its condition and the default route.

import { clear, elt } from '../../core/dom.js';
import { t, tElt } from '../../core/i18n.js';

export default {
  type: 'Router',
  build(ctx) {
    const body = elt('tbody', { id: 'router-routes-body' });
    let rows = [];
    const element = elt('section', { id: 'router-section', class: 'node-section', hidden: true },
      tElt('h3', 'node.router.title', { class: 'section-title' }),
      elt('p', { class: 'section-caption' }, tElt('span', 'node.router.caption'), ' ', tElt('strong', 'node.router.default'), '.'),
      elt('table', { class: 'row-table router-table' },
        elt('thead', {}, elt('tr', {},
          tElt('th', 'node.router.target', { scope: 'col' }),
          tElt('th', 'node.router.condition', { scope: 'col' }),
          tElt('th', 'node.router.default', { scope: 'col' }))),
        body),
      tElt('p', 'node.router.note', { class: 'section-caption' }));
    return {
      element,
      open(node) {
        const outgoing = ctx.state.edges.filter((edge) => edge.from === node.id);
        // Only the first default route stays one; the model is put right at once.
        let seenDefault = false;
        for (const edge of outgoing) {
          if (!edge.isDefault) continue;
          if (seenDefault) edge.isDefault = false;
          seenDefault = true;
        }
        clear(body);
        rows = outgoing.map((edge) => {
          const target = ctx.state.nodes.find((n) => n.id === edge.to);
          const name = target ? (target.name || target.type) : edge.to;
          const condition = elt('input', { type: 'text', class: 'router-condition', value: edge.condition ?? '', placeholder: t('node.router.conditionPlaceholder'), 'aria-label': t('node.router.conditionTo', { name }) });
          const isDefault = elt('input', { type: 'radio', name: 'router-default', class: 'router-default', checked: Boolean(edge.isDefault), 'aria-label': t('node.router.defaultTo', { name }) });
          body.append(elt('tr', { dataset: { edgeId: edge.id } }, elt('td', { class: 'router-target' }, name), elt('td', {}, condition), elt('td', { class: 'router-default-cell' }, isDefault)));
          return { edgeId: edge.id, condition, isDefault };
        });
        if (rows.length === 0) {
          body.append(elt('tr', { class: 'row-table-empty' }, elt('td', { colspan: 3 }, t('node.router.empty'))));
        }
      },
      save(node) {
        const byId = new Map(ctx.state.edges.map((edge) => [edge.id, edge]));
        let chosen = null;
        for (const row of rows) {
          const edge = byId.get(row.edgeId);
          if (!edge) continue;
          edge.condition = row.condition.value.trim();
          if (row.isDefault.checked) chosen = edge.id;
        }
        for (const edge of ctx.state.edges) {
          if (edge.from === node.id) edge.isDefault = edge.id === chosen;
        }
      },
    };
  },
};
