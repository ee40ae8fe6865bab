// Calc Python: a function of a Python file, the file's folder chosen among the configured ones.

import { append, clear, elt } from '../../core/dom.js';
import { t, tElt } from '../../core/i18n.js';
import { field } from './form.js';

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
      append(target, elt('option', { value: '' }, t('node.calc.direct')), keys.map((key) => elt('option', { value: key }, key)));
      // A stored key that the configuration no longer names leaves the choice on no entry.
      target.value = value ?? '';
      if (target.value !== (value ?? '')) target.selectedIndex = -1;
    }

    const element = elt('section', { id: 'calcpy-section', class: 'node-section', hidden: true },
      field('node.calc.file', file),
      field('node.calc.target', target),
      elt('p', { class: 'section-caption' }, tElt('span', 'node.calc.captionBefore'), ' ', tElt('strong', 'node.calc.undefined'), tElt('span', 'node.calc.captionAfter')));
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
