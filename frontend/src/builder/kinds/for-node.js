// ForNode: iteration over config.* lists or a numeric range, with timing and simulated delays.
// Adding and removing lists and choosing the main list change the model at once.

import { append, clear, elt } from '../../core/dom.js';
import { completeNode } from '../model.js';
import { keyed, t, tElt } from '../../core/i18n.js';
import { button, field, rowTable, select } from './form.js';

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

const LOAD_MODES = [['sequential', 'node.for.load.sequential'], ['workers', 'node.for.load.workers'], ['rate', 'node.for.load.rate']];
const DEFAULT_MAX_WORKERS = 256;

function count(input, least) {
  return Math.max(least, Math.trunc(numberOf(input)));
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
    const loadMode = select(LOAD_MODES, { id: 'for-load-mode' }, true);
    const loadWorkers = numberInput('for-load-workers');
    const loadRate = elt('input', { type: 'number', id: 'for-load-rate', min: '0', step: 'any', value: '0' });
    const stages = rowTable({
      headers: ['node.for.load.stageDuration', 'node.for.load.stageRate'],
      className: 'for-stages-table',
      emptyText: 'node.for.load.noStages',
      makeRow(record) {
        const duration = elt('input', { type: 'number', class: 'for-stage-duration', min: '0', step: 'any', value: String(record.durationSeconds ?? 0), ...keyed({ 'aria-label': 'node.for.load.stageDuration' }) });
        const rate = elt('input', { type: 'number', class: 'for-stage-rate', min: '0', step: 'any', value: String(record.rate ?? 0), ...keyed({ 'aria-label': 'node.for.load.stageRate' }) });
        return { cells: [duration, rate], read: () => ({ durationSeconds: Math.max(0, numberOf(duration)), rate: Math.max(0, numberOf(rate)) }) };
      },
    });
    const loadMaxWorkers = numberInput('for-load-max-workers');
    const loadLimit = numberInput('for-load-max-duration');
    const keepRecords = checkbox('for-load-keep-records', 'node.for.load.keepRecords');
    const workersPart = elt('div', { class: 'for-load-workers-part' }, field('node.for.load.workerCount', loadWorkers));
    const ratePart = elt('div', { class: 'for-load-rate-part' },
      elt('div', { class: 'field-row' }, field('node.for.load.ratePerSecond', loadRate), field('node.for.load.maxWorkers', loadMaxWorkers)),
      tElt('p', 'node.for.load.stages', { class: 'section-caption' }),
      stages.element,
      button('node.for.load.addStage', () => stages.add({ durationSeconds: 0, rate: 0 }), { id: 'for-load-add-stage' }));
    const commonPart = elt('div', { class: 'for-load-common-part' },
      elt('div', { class: 'field-row' }, field('node.for.load.maxDuration', loadLimit)),
      keepRecords.element);
    let current = null; // the node being edited

    // Only the fields of the chosen mode are shown; the others keep what they hold until saved.
    function showLoadMode() {
      const mode = loadMode.value;
      workersPart.hidden = mode !== 'workers';
      ratePart.hidden = mode !== 'rate';
      commonPart.hidden = mode === 'sequential';
    }
    loadMode.addEventListener('change', showLoadMode);

    function readLoad() {
      const mode = loadMode.value;
      const common = { maxDurationSeconds: Math.max(0, numberOf(loadLimit)), keepRecords: keepRecords.input.checked };
      if (mode === 'workers') return { mode, workers: count(loadWorkers, 1), ...common };
      if (mode === 'rate') {
        return { mode, rate: Math.max(0, numberOf(loadRate)), stages: stages.read(), maxWorkers: count(loadMaxWorkers, 1), ...common };
      }
      return null;
    }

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
        tElt('p', 'node.for.rangeCaption', { class: 'section-caption' })),
      elt('fieldset', { class: 'sub-block', id: 'for-load-block' },
        tElt('legend', 'node.for.load.block'),
        field('node.for.load.mode', loadMode),
        tElt('p', 'node.for.load.caption', { class: 'section-caption' }),
        workersPart, ratePart, commonPart));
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
        const load = config.load !== null && typeof config.load === 'object' ? config.load : {};
        loadMode.value = LOAD_MODES.some(([mode]) => mode === load.mode) ? load.mode : 'sequential';
        loadWorkers.value = String(load.workers ?? 1);
        loadRate.value = String(load.rate ?? 0);
        stages.set(Array.isArray(load.stages) ? load.stages : []);
        loadMaxWorkers.value = String(load.maxWorkers ?? DEFAULT_MAX_WORKERS);
        loadLimit.value = String(load.maxDurationSeconds ?? 0);
        keepRecords.input.checked = load.keepRecords !== false;
        showLoadMode();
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
        // A loop left one at a time carries no load at all, so it is written as it always was.
        const load = readLoad();
        if (load) config.load = load;
        else delete config.load;
      },
      close() {
        current = null;
      },
    };
  },
};
