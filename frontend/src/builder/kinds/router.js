// Router: one row per edge that leaves the node, with its condition and the default route.

import { clear, elt } from '../../core/dom.js';

export default {
  type: 'Router',
  build(ctx) {
    const body = elt('tbody', { id: 'router-routes-body' });
    let rows = [];
    const element = elt('section', { id: 'router-section', class: 'node-section', hidden: true },
      elt('h3', { class: 'section-title' }, 'Rutas del Router'),
      elt('p', { class: 'section-caption' }, 'Cada conexión saliente desde este Router puede tener una condición. Una sola ruta puede marcarse como ', elt('strong', {}, 'Default'), '.'),
      elt('table', { class: 'row-table router-table' },
        elt('thead', {}, elt('tr', {},
          elt('th', { scope: 'col' }, 'Destino'),
          elt('th', { scope: 'col' }, 'Condición (ej: .test.hola == "hola")'),
          elt('th', { scope: 'col' }, 'Default'))),
        body),
      elt('p', { class: 'section-caption' }, 'Las rutas se basan en las flechas que salen desde este Router. Edita aquí sus condiciones.'));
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
          const condition = elt('input', { type: 'text', class: 'router-condition', value: edge.condition ?? '', placeholder: '.test.hola == "hola" && .x == 1', 'aria-label': `Condición hacia ${name}` });
          const isDefault = elt('input', { type: 'radio', name: 'router-default', class: 'router-default', checked: Boolean(edge.isDefault), 'aria-label': `Default: ${name}` });
          body.append(elt('tr', { dataset: { edgeId: edge.id } }, elt('td', { class: 'router-target' }, name), elt('td', {}, condition), elt('td', { class: 'router-default-cell' }, isDefault)));
          return { edgeId: edge.id, condition, isDefault };
        });
        if (rows.length === 0) {
          body.append(elt('tr', { class: 'row-table-empty' }, elt('td', { colspan: 3 }, 'Conecta este Router a otros nodos para definir rutas condicionales.')));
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
