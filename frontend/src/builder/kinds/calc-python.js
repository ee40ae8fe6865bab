// Calc Python: a function of a Python file, the file's folder chosen among the configured ones.

import { append, clear, elt } from '../../core/dom.js';
import { field } from './form.js';

const DIRECT = '(Indefinido / ruta directa)';

// The folder keys of the configuration's PathDefaultFilePython map, in the configuration's order.
function folderKeys(configuration) {
  if (!configuration || typeof configuration !== 'object') return [];
  const python = configuration.ConfigPython || configuration.configPython;
  const folders = python && (python.PathDefaultFilePython || python.pathDefaultFilePython);
  return folders && typeof folders === 'object' ? Object.keys(folders) : [];
}

export default {
  type: 'Calc Python',
  build(ctx) {
    const file = elt('input', { type: 'text', id: 'calcpy-file', placeholder: 'scripts/calculo.py' });
    const target = elt('select', { id: 'calcpy-target' });
    let openedFor = 0;

    function setChoices(keys, value) {
      clear(target);
      append(target, elt('option', { value: '' }, DIRECT), keys.map((key) => elt('option', { value: key }, key)));
      // A stored key that the configuration no longer names leaves the choice on no entry.
      target.value = value ?? '';
      if (target.value !== (value ?? '')) target.selectedIndex = -1;
    }

    const element = elt('section', { id: 'calcpy-section', class: 'node-section', hidden: true },
      field('Ruta / Archivo Python', file),
      field('Target (KEY de PathDefaultFilePython)', target),
      elt('p', { class: 'section-caption' }, 'Si eliges una KEY, se usará la ruta base definida en la configuración. Si dejas ', elt('strong', {}, 'Indefinido'), ', se tomará la ruta tal cual del campo de archivo.'));
    return {
      element,
      open(node) {
        file.value = node.calcPyFile ?? '';
        setChoices([], node.calcPyTarget);
        const bridge = ctx.bridge;
        if (!ctx.hasBridgeMethod('GetConfiguration')) {
          console.warn('GetConfiguration no disponible todavía.');
          return;
        }
        // A late answer must not overwrite the choice of a dialog opened since for another node.
        openedFor += 1;
        const ticket = openedFor;
        bridge.GetConfiguration().then((configuration) => {
          const keys = folderKeys(configuration);
          if (ticket !== openedFor || ctx.openNodeId() !== node.id || keys.length === 0) return;
          setChoices(keys, node.calcPyTarget);
        }).catch((err) => {
          console.error('Error cargando config Python:', err);
        });
      },
      save(node) {
        node.calcPyFile = file.value.trim();
        node.calcPyTarget = target.selectedIndex < 0 ? '' : target.value;
      },
    };
  },
};
