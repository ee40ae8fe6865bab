// A table of editable rows with a header and a remove mark per row, read back in the order it
// shows. With `reorder`, each row also has a handle that moves it: dragged with the pointer, or
// with the arrow keys while it has the focus (the new place is announced).

import { clear, elt } from './dom.js';
import { keyed, t, tElt } from './i18n.js';

// rowTable({ headers, makeRow, emptyText, className, reorder, onChange }) -> { element, add, set, read }.
// `headers` are dictionary keys; makeRow(record) returns { cells: [elements], read() }. onChange()
// tells that a row was removed or moved (edits inside the cells are the caller's to watch).
export function rowTable({ headers, makeRow, emptyText, className, reorder = false, onChange = () => {} }) {
  const body = elt('tbody');
  const rows = new Map(); // tr -> row
  const announce = reorder ? elt('span', { class: 'visually-hidden', role: 'status', 'aria-live': 'polite' }) : null;
  const columns = headers.length + 1 + (reorder ? 1 : 0);
  const table = elt('table', { class: ['row-table', className, reorder && 'row-table-reorder'] },
    elt('thead', {}, elt('tr', {},
      reorder ? elt('th', { class: 'row-move-head' }, tElt('span', 'rows.order', { class: 'visually-hidden' })) : null,
      headers.map((key) => tElt('th', key, { scope: 'col' })),
      elt('th', { class: 'row-remove-head' }, tElt('span', 'node.rows.remove', { class: 'visually-hidden' })))),
    body);

  const shown = () => Array.from(body.children).filter((tr) => rows.has(tr));

  function redrawEmpty() {
    body.querySelector('.row-table-empty')?.remove();
    if (rows.size === 0 && emptyText) {
      body.append(elt('tr', { class: 'row-table-empty' }, tElt('td', emptyText, { colspan: columns })));
    }
  }

  function moved(tr) {
    const order = shown();
    announce.textContent = t('rows.moved', { position: order.indexOf(tr) + 1, count: order.length });
    onChange();
  }

  // The handle: arrows move the row one place (the focus stays on the handle); a pointer drag
  // moves it to where the pointer is let go, past the middle of another row.
  function moveHandle(tr) {
    const handle = elt('button', {
      type: 'button', class: 'row-move', ...keyed({ title: 'rows.move', 'aria-label': 'rows.move' }),
    }, '⠿');
    handle.addEventListener('keydown', (event) => {
      const up = event.key === 'ArrowUp';
      if (!up && event.key !== 'ArrowDown') return;
      event.preventDefault();
      const sibling = up ? tr.previousElementSibling : tr.nextElementSibling;
      if (!sibling || !rows.has(sibling)) return;
      if (up) sibling.before(tr);
      else sibling.after(tr);
      handle.focus();
      moved(tr);
    });
    handle.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      // Followed on the window, not captured by the handle: moving the row in the document would
      // end a capture at the first step.
      tr.classList.add('row-dragging');
      const start = shown().indexOf(tr);
      const follow = (move) => {
        const others = shown().filter((other) => other !== tr);
        const before = others.find((other) => {
          const box = other.getBoundingClientRect();
          return move.clientY < box.top + box.height / 2;
        });
        if (before) {
          if (tr.nextElementSibling !== before) before.before(tr);
        } else if (others.length > 0 && others[others.length - 1].nextElementSibling !== tr) {
          others[others.length - 1].after(tr);
        }
      };
      const end = () => {
        window.removeEventListener('pointermove', follow);
        window.removeEventListener('pointerup', end);
        window.removeEventListener('pointercancel', end);
        tr.classList.remove('row-dragging');
        if (shown().indexOf(tr) !== start) moved(tr);
      };
      window.addEventListener('pointermove', follow);
      window.addEventListener('pointerup', end);
      window.addEventListener('pointercancel', end);
    });
    return handle;
  }

  function add(record = {}) {
    const row = makeRow(record);
    const tr = elt('tr');
    const remove = elt('button', {
      type: 'button',
      class: 'row-remove',
      ...keyed({ title: 'node.rows.removeRow', 'aria-label': 'node.rows.removeRow' }),
      onClick: () => {
        rows.delete(tr);
        tr.remove();
        redrawEmpty();
        onChange();
      },
    }, '✕');
    tr.append(
      ...(reorder ? [elt('td', { class: 'row-move-cell' }, moveHandle(tr))] : []),
      ...row.cells.map((cell) => elt('td', {}, cell)),
      elt('td', { class: 'row-remove-cell' }, remove),
    );
    rows.set(tr, row);
    body.querySelector('.row-table-empty')?.remove();
    body.append(tr);
    return row;
  }

  return {
    element: reorder ? elt('div', { class: 'row-table-wrap' }, table, announce) : table,
    add,
    set(records) {
      clear(body);
      rows.clear();
      for (const record of records || []) add(record);
      redrawEmpty();
    },
    read() {
      return shown().map((tr) => rows.get(tr).read());
    },
  };
}
