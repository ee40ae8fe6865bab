// The rules of check rows and results, without a browser: rows read from hand-written documents,
// the operators each target offers, and the outcomes and tallies the backend reports.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  OPERATORS, TARGETS, documentHasChecks, hasEnabledChecks, needsName, needsValue, normalizeCheck, operatorAfterTargetChange,
  operatorsFor, outcomeCount, readOutcomes, readTallies, talliesOf,
} from '../src/checks/rules.js';

test('a row read from a document has every key; what it cannot be is replaced', () => {
  const cases = [
    ['empty', {}, { enabled: true, target: 'status', name: '', op: 'eq', value: '' }],
    ['not an object', 'status == 200', { enabled: true, target: 'status', name: '', op: 'eq', value: '' }],
    ['without enabled: on', { target: 'json', name: '$.a', op: 'exists' }, { enabled: true, target: 'json', name: '$.a', op: 'exists', value: '' }],
    ['off stays off', { enabled: false, target: 'body', op: 'isJson' }, { enabled: false, target: 'body', name: '', op: 'isJson', value: '' }],
    ['a truthy non-boolean is on', { enabled: 0, target: 'time', op: 'lt', value: 300 }, { enabled: true, target: 'time', name: '', op: 'lt', value: '300' }],
    ['unknown target', { target: 'cookie', op: 'eq', value: 'x' }, { enabled: true, target: 'status', name: '', op: 'eq', value: 'x' }],
    ['unknown operator: the target\'s first', { target: 'header', name: 'ETag', op: 'approx' }, { enabled: true, target: 'header', name: 'ETag', op: 'exists', value: '' }],
    ['operator outside the target\'s list is kept', { target: 'status', op: 'contains', value: '20' }, { enabled: true, target: 'status', name: '', op: 'contains', value: '20' }],
    ['null texts', { target: 'json', name: null, op: 'eq', value: null }, { enabled: true, target: 'json', name: '', op: 'eq', value: '' }],
  ];
  for (const [what, raw, expected] of cases) assert.deepEqual(normalizeCheck(raw), expected, what);
});

test('each target offers the operators that can say something about it, and together they offer all', () => {
  const offered = new Set(TARGETS.flatMap((target) => operatorsFor(target)));
  assert.deepEqual([...offered].sort(), [...OPERATORS].sort());
  const cases = [
    ['status', ['eq', 'in', 'gte'], ['contains', 'exists', 'isJson', 'lengthEq']],
    ['time', ['lt', 'lte', 'gt'], ['in', 'contains', 'isEmpty', 'matches']],
    ['header', ['exists', 'notExists', 'contains', 'matches', 'in', 'gt'], ['isJson', 'lengthEq']],
    ['json', ['exists', 'eq', 'lengthGt', 'isEmpty', 'matches'], ['isJson']],
    ['body', ['isJson', 'contains', 'isEmpty', 'lengthLt', 'matches'], ['exists', 'notExists', 'gt', 'in']],
  ];
  for (const [target, has, lacks] of cases) {
    const list = operatorsFor(target);
    for (const op of has) assert.ok(list.includes(op), `${target} offers ${op}`);
    for (const op of lacks) assert.ok(!list.includes(op), `${target} does not offer ${op}`);
  }
  // A hand-written operator is offered last, so the row keeps it; an unknown one is not.
  assert.equal(operatorsFor('status', 'contains').at(-1), 'contains');
  assert.equal(operatorsFor('status', 'approx').includes('approx'), false);
  // A target change keeps the operator when the new target offers it.
  assert.equal(operatorAfterTargetChange('json', 'contains'), 'contains');
  assert.equal(operatorAfterTargetChange('time', 'contains'), 'lt');
  assert.equal(operatorAfterTargetChange('body', 'exists'), 'contains');
  assert.deepEqual(TARGETS.filter(needsName), ['header', 'json']);
  assert.deepEqual(OPERATORS.filter((op) => !needsValue(op)), ['exists', 'notExists', 'isEmpty', 'isJson']);
});

test('a document has checks when an EndPoint has a row that is on', () => {
  const endpoint = (checks) => ({ type: 'EndPoint', config: { checks } });
  const cases = [
    ['none', { nodes: [endpoint(undefined)] }, false],
    ['all off', { nodes: [endpoint([{ enabled: false }])] }, false],
    ['one on', { nodes: [endpoint([{ enabled: false }, { enabled: true }])] }, true],
    ['on without the key', { nodes: [endpoint([{ target: 'status' }])] }, true],
    ['not an EndPoint', { nodes: [{ type: 'Transform', config: { checks: [{ enabled: true }] } }] }, false],
    ['no nodes', {}, false],
  ];
  for (const [what, doc, expected] of cases) assert.equal(documentHasChecks(doc), expected, what);
  assert.equal(hasEnabledChecks('x'), false);
});

test('outcomes of a send are read as the checks tab lists them, and counted', () => {
  const outcomes = readOutcomes([
    { name: 'status == 200', passed: true },
    { name: '$.id == 2', passed: false, actual: 1, message: 'expected 2, got 1' },
    { name: 'body isJson', passed: 'yes', actual: null },
    null,
    'junk',
  ]);
  assert.deepEqual(outcomes, [
    { name: 'status == 200', passed: true, actual: '', message: '' },
    { name: '$.id == 2', passed: false, actual: '1', message: 'expected 2, got 1' },
    { name: 'body isJson', passed: false, actual: '', message: '' },
  ]);
  assert.deepEqual(outcomeCount(outcomes), { passed: 1, total: 3 });
  assert.deepEqual(readOutcomes(undefined), []);
});

test('a run\'s tallies come failures first, each group in the backend\'s order, counts as whole numbers', () => {
  const tallies = readTallies([
    { node: 'a', nodeName: 'A', loop: '', name: 'status == 200', passed: 5, failed: 0 },
    { node: 'a', nodeName: 'A', loop: '', name: '$.id exists', passed: 4, failed: 1, firstFailure: { actual: '', message: 'no existe' } },
    { node: 'b', loop: 'f', name: 'time < 300', passed: '7', failed: 2.6, firstFailure: { actual: 412 } },
    { node: 'b', loop: 'f', name: 'header x', passed: -3, failed: 'many', firstFailure: 'not an object' },
    7,
  ]);
  assert.deepEqual(tallies.map((tally) => [tally.name, tally.passed, tally.failed]), [
    ['$.id exists', 4, 1], ['time < 300', 7, 3], ['status == 200', 5, 0], ['header x', 0, 0],
  ]);
  assert.deepEqual(tallies[1].firstFailure, { actual: '412', message: '' });
  assert.equal(tallies[3].firstFailure, null);
  assert.equal(tallies[1].nodeName, '');
  assert.deepEqual(talliesOf(tallies, 'f', 'b').map((tally) => tally.name), ['time < 300', 'header x']);
  assert.deepEqual(talliesOf(tallies, '', 'b'), []);
  assert.deepEqual(readTallies(null), []);
});
