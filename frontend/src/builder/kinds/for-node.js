// ForNode: iteration over config.* lists or a numeric range, with timing and simulated delays.
// Adding and removing lists and choosing the main list change the model at once.

import { append, clear, elt } from '../../core/dom.js';
import { completeNode } from '../model.js';
import { keyed, t, tElt } from '../../core/i18n.js';
import { button, field } from './form.js';

function checkbox(id, labelKey) {
  const input = elt('input', { type: 'checkbox', id });
  return { input, element: elt('label', { class: 'check-field', for: id }, input, ' ', tElt('span', labelKey)) };
}

function numberInput(id) {
  return elt('input', { type: 'number', id, min: '0', value: '0' });
}

function lines(text) {
  return text.split('\n').map((line) => line.trim()).filter(Boolean);
}

function numberOf(input) {
  const value = input.value.trim();
  if (value === '') return 0;
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

function listKey(list) {
  return list.key ?? list.Key ?? '';
}

function listValues(list) {
  const values = list.values ?? list.Values;
  return Array.isArray(values) ? values : [];
}

export default {
  type: 'ForNode',
  build() {
    const enabled = checkbox('for-enabled', 'node.for.enabled');
    const measure = checkbox('for-measure-times', 'node.for.measure');
    const simulation = checkbox('for-simulation-enabled', 'node.for.simulation');
    const simMin = numberInput('for-simulation-min');
    const simMax = numberInput('for-simulation-max');
    const listsContainer = elt('div', { id: 'for-lists-container', class: 'for-lists' });
    const mainList = elt('select', { id: 'for-main-list' });
    const defaults = elt('textarea', { id: 'for-default-values', rows: 3, ...keyed({ placeholder: 'node.for.onePerLine' }) });
    const range = checkbox('for-range-enabled', 'node.for.useRange');
    const rangeStart = numberInput('for-range-start');
    const rangeCount = numberInput('for-range-count');
    let current = null; // the node being edited

    function drawMainList() {
      const config = current.forConfig;
      clear(mainList);
      append(mainList, elt('option', { value: '' }, t('node.for.chooseMain')),
        config.lists.map((list) => elt('option', { value: listKey(list) }, listKey(list) || t('node.for.unnamed'))));
      mainList.value = config.mainList ?? '';
    }

    function drawLists() {
      const config = current.forConfig;
      clear(listsContainer);
      config.lists.forEach((list, index) => {
        const key = listKey(list);
        listsContainer.append(elt('div', { class: 'for-list-row' },
          elt('div', { class: 'for-list-head' },
            elt('input', { type: 'text', class: 'for-list-key', value: key, placeholder: 'config.KEY', 'aria-label': t('node.for.listKey', { n: index + 1 }) }),
            elt('label', { class: 'check-field' },
              elt('input', {
                type: 'radio',
                name: 'for-main-list',
                checked: key === config.mainList,
                onChange: () => {
                  config.mainList = listKey(config.lists[index]);
                  drawMainList();
                },
              }), ' ', t('node.for.mainList')),
            button('node.for.remove', () => {
              config.lists.splice(index, 1);
              drawLists();
              drawMainList();
            }, { class: 'for-list-remove' })),
          elt('textarea', { class: 'for-list-values', rows: 3, placeholder: t('node.for.onePerLine'), 'aria-label': t('node.for.listValues', { n: index + 1 }) }, listValues(list).join('\n'))));
      });
    }

    mainList.addEventListener('change', () => {
      if (current) current.forConfig.mainList = mainList.value;
    });

    const element = elt('section', { id: 'for-section', class: 'node-section', hidden: true },
      tElt('h3', 'node.for.title', { class: 'section-title' }),
      tElt('p', 'node.for.caption', { class: 'section-caption' }),
      elt('div', { class: 'check-row' }, enabled.element, measure.element),
      elt('fieldset', { class: 'sub-block' },
        tElt('legend', 'node.for.simulationBlock'),
        simulation.element,
        elt('div', { class: 'field-row' }, field('node.for.min', simMin), field('node.for.max', simMax)),
        tElt('p', 'node.for.simulationCaption', { class: 'section-caption' })),
      elt('fieldset', { class: 'sub-block' },
        tElt('legend', 'node.for.lists'),
        listsContainer,
        button('node.for.addList', () => {
          const config = current.forConfig;
          config.lists.push({ key: `config.LISTA_${config.lists.length + 1}`, values: [] });
          drawLists();
          drawMainList();
        }, { id: 'for-add-list' })),
      elt('fieldset', { class: 'sub-block' }, tElt('legend', 'node.for.mainBlock'), field('node.for.mainList', mainList)),
      elt('fieldset', { class: 'sub-block' }, tElt('legend', 'node.for.defaults'), field('node.for.defaults', defaults)),
      elt('fieldset', { class: 'sub-block' },
        tElt('legend', 'node.for.range'),
        range.element,
        elt('div', { class: 'field-row' }, field('node.for.start', rangeStart), field('node.for.count', rangeCount)),
        tElt('p', 'node.for.rangeCaption', { class: 'section-caption' })));
    // The two inner labels duplicate their block's legend for screen readers only.
    for (const control of [mainList, defaults]) control.previousElementSibling.classList.add('visually-hidden');

    return {
      element,
      open(node) {
        current = completeNode(node);
        const config = node.forConfig;
        enabled.input.checked = Boolean(config.enabled);
        measure.input.checked = Boolean(config.measureTimes);
        simulation.input.checked = Boolean(config.simulation.enabled);
        simMin.value = String(config.simulation.minDelay ?? 0);
        simMax.value = String(config.simulation.maxDelay ?? 0);
        defaults.value = config.defaultValues.join('\n');
        range.input.checked = Boolean(config.range.enabled);
        rangeStart.value = String(config.range.start ?? 0);
        rangeCount.value = String(config.range.count ?? 0);
        drawLists();
        drawMainList();
      },
      save(node) {
        completeNode(node);
        const config = node.forConfig;
        config.lists = [...listsContainer.querySelectorAll('.for-list-row')]
          .map((row) => ({ key: row.querySelector('.for-list-key').value.trim(), values: lines(row.querySelector('.for-list-values').value) }))
          .filter((list) => list.key !== '');
        config.enabled = enabled.input.checked;
        config.measureTimes = measure.input.checked;
        config.defaultValues = lines(defaults.value);
        config.mainList = mainList.value;
        config.range = { enabled: range.input.checked, start: numberOf(rangeStart), count: numberOf(rangeCount) };
        config.simulation = { enabled: simulation.input.checked, minDelay: numberOf(simMin), maxDelay: numberOf(simMax) };
      },
      close() {
        current = null;
      },
    };
  },
};
