// Lists of check results: the outcomes of one send (the API client's checks tab) and the tallies
// of a run (the terminal's checks panel and the timing panel's entries). A check's name, the
// backend's message and the actual value are shown as they come.

import { elt } from '../core/dom.js';
import { t, tElt } from '../core/i18n.js';

function mark(passed) {
  return [
    elt('span', { class: 'check-mark', 'aria-hidden': 'true' }, passed ? '✓' : '✗'),
    tElt('span', passed ? 'checks.passed' : 'checks.failed', { class: 'visually-hidden' }),
  ];
}

function failureLines(actual, message, actualKey) {
  return [
    actual !== '' ? elt('div', { class: 'check-outcome-detail check-actual' }, t(actualKey, { actual })) : null,
    message ? elt('div', { class: 'check-outcome-detail check-outcome-message' }, message) : null,
  ];
}

// outcomes: [{ name, passed, actual, message }] in the request's row order.
export function outcomeList(outcomes) {
  return elt('ul', { class: 'check-outcomes' }, outcomes.map((outcome) => elt('li', {
    class: ['check-outcome', outcome.passed ? 'passed' : 'failed'],
  },
  mark(outcome.passed),
  elt('span', { class: 'check-outcome-name' }, outcome.name),
  outcome.passed ? null : failureLines(outcome.actual, outcome.message, 'checks.actual'))));
}

// tallies: readTallies' list (failures first). `nodeNames` shows which EndPoint a check belongs
// to (left out where the list is already one EndPoint's).
export function tallyList(tallies, { nodeNames = true } = {}) {
  return elt('ul', { class: 'check-outcomes' }, tallies.map((tally) => {
    const passed = tally.failed === 0;
    const counts = elt('span', { class: 'check-counts' },
      elt('span', { class: 'check-passed-count' }, t('checks.passedCount', { count: tally.passed })),
      ' · ',
      elt('span', { class: ['check-failed-count', tally.failed > 0 && 'has-failures'] }, t('checks.failedCount', { count: tally.failed })));
    return elt('li', {
      class: ['check-outcome', 'check-tally', passed ? 'passed' : 'failed'], dataset: { node: tally.node, loop: tally.loop },
    },
    mark(passed),
    elt('div', { class: 'check-outcome-head' },
      elt('span', { class: 'check-outcome-name' }, tally.name),
      nodeNames ? elt('span', { class: 'check-node' }, tally.nodeName || tally.node) : null,
      counts),
    tally.firstFailure ? failureLines(tally.firstFailure.actual, tally.firstFailure.message, 'checks.firstFailure') : null);
  }));
}
