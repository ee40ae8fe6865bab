// {{NAME}} references read as the backend reads them, their looks, the hover texts and name
// completion; the environments record of the configuration view. No browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  completionAt, completionEdit, completions, findReferences, hoverText, lookOf, variableIndex,
} from '../src/variables/references.js';
import { collectEnvironments, environmentNameProblem, normaliseEnvironments, renameEnvironment } from '../src/configuration/record.js';

test('references are found where the backend finds them, and nowhere else', () => {
  const cases = [
    ['{{A}}', [['A', 0, 5]]],
    ['x{{ BASE_URL }}/y', [['BASE_URL', 1, 15]]],
    ['{{\tTOKEN\t}}', [['TOKEN', 0, 11]]],
    ['{{a.b-c_1}}{{$guid}}', [['a.b-c_1', 0, 11], ['$guid', 11, 20]]],
    ['{{{{A}}', [['A', 2, 7]]],
    ['{{A}}}}', [['A', 0, 5]]],
    ['{{}} {{ }} {{$}} {{A B}} {{A} {A}} {{A', []],
    ['{{a/b}} {{ñ}}', []],
    ['{{$$x}}', []],
    ['', []],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(findReferences(text).map((r) => [r.name, r.begin, r.end]), expected, text);
  }
  assert.deepEqual(findReferences(undefined), []);
});

const LIST = {
  active: 'dev',
  environments: ['dev', 'prod'],
  variables: [
    { name: 'BASE_URL', sensitive: false, value: 'http://127.0.0.1:9' },
    { name: 'TOKEN', sensitive: true },
    { name: 'odd', sensitive: 'yes', value: 7 },
    null,
  ],
};
const index = variableIndex(LIST);
const t = (key, values = {}) => `<${key}|${Object.values(values).join('|')}>`;

test('each reference gets the look of what the next request does with it, and a hover text without secrets', () => {
  const cases = [
    ['BASE_URL', 'defined', '<vars.hover.defined|BASE_URL|http://127.0.0.1:9|>'],
    ['TOKEN', 'sensitive', '<vars.hover.sensitive|TOKEN|••••••••|>'],
    ['odd', 'defined', '<vars.hover.defined|odd||>'],
    ['$timestamp', 'builtin', '<vars.hover.builtin|$timestamp||<vars.builtin.timestamp|>>'],
    ['$randomInt', 'builtin', '<vars.hover.builtin|$randomInt||<vars.builtin.randomInt|>>'],
    ['$nope', 'undefined', '<vars.hover.undefined|$nope||>'],
    ['token', 'undefined', '<vars.hover.undefined|token||>'],
  ];
  for (const [name, look, hover] of cases) {
    assert.equal(lookOf(name, index), look, name);
    assert.equal(hoverText(name, index, t), hover, name);
  }
  assert.deepEqual(lookOf('A', variableIndex(null)), 'undefined');
});

test('typing after "{{" offers the defined names, then the built-ins, and completes with the braces', () => {
  assert.equal(completionAt('abc'), null);
  assert.equal(completionAt('{{A}} '), null);
  assert.deepEqual(completionAt('x {{'), { prefix: '', from: 4 });
  assert.deepEqual(completionAt('x {{ to'), { prefix: 'to', from: 5 });
  assert.deepEqual(completionAt('{{$ti'), { prefix: '$ti', from: 2 });

  assert.deepEqual(completions('', index), ['BASE_URL', 'TOKEN', 'odd', '$timestamp', '$timestampMs', '$isoTimestamp', '$guid', '$randomInt']);
  assert.deepEqual(completions('t', index), ['TOKEN', '$timestamp', '$timestampMs', '$isoTimestamp', '$randomInt']);
  assert.deepEqual(completions('url', index), ['BASE_URL']);
  assert.deepEqual(completions('$ti', index), ['$timestamp', '$timestampMs']);
  assert.deepEqual(completions('zz', index), []);

  const apply = (text, from, caret, name) => {
    const edit = completionEdit(text, from, caret, name);
    return [text.slice(0, edit.from) + edit.text + text.slice(edit.to), edit.caret];
  };
  assert.deepEqual(apply('a {{to', 4, 6, 'TOKEN'), ['a {{TOKEN}}', 11]);
  // The rest of a name under the caret is replaced, and braces already there are not doubled.
  assert.deepEqual(apply('{{TOxx }}/p', 2, 4, 'TOKEN'), ['{{TOKEN }}/p', 10]);
  assert.deepEqual(apply('{{}}', 2, 2, 'A'), ['{{A}}', 5]);
});

test('the environments record: tolerant reading, trimmed saving, renames that keep the order and the active one', () => {
  const read = normaliseEnvironments({
    Active: 'gone',
    Environments: { dev: { Variables: { A: ' 1 ', B: { Value: 2, SensitiveData: 'x' } } }, prod: null, qa: { Variables: [] } },
    Extra: true,
  });
  assert.deepEqual(read, {
    Active: '',
    Extra: true,
    Environments: {
      dev: { Variables: { A: { Value: ' 1 ', SensitiveData: false }, B: { Value: '', SensitiveData: false } } },
      prod: { Variables: {} },
      qa: { Variables: {} },
    },
  });
  assert.deepEqual(normaliseEnvironments('nonsense'), { Active: '', Environments: {} });

  const edited = { ...read, Active: 'prod' };
  edited.Environments.dev.Variables[' '] = { Value: 'dropped', SensitiveData: false };
  edited.Environments.dev.Variables.T = { Value: ' s3cret ', SensitiveData: true };
  assert.deepEqual(collectEnvironments(edited).Environments.dev.Variables, {
    A: { Value: '1', SensitiveData: false }, B: { Value: '', SensitiveData: false }, T: { Value: 's3cret', SensitiveData: true },
  });

  const renamed = renameEnvironment(edited, 'prod', 'production');
  assert.deepEqual(Object.keys(renamed.Environments), ['dev', 'production', 'qa']);
  assert.equal(renamed.Active, 'production');
  assert.equal(renameEnvironment(edited, 'qa', 'test').Active, 'prod');

  assert.equal(environmentNameProblem(read, '', null), 'config.envs.emptyName');
  assert.equal(environmentNameProblem(read, 'dev', null), 'config.envs.exists');
  assert.equal(environmentNameProblem(read, 'dev', 'dev'), null);
  assert.equal(environmentNameProblem(read, 'staging', null), null);
  // A name such as __proto__ is an environment like any other.
  assert.equal(environmentNameProblem(read, '__proto__', null), null);
  assert.equal(environmentNameProblem(normaliseEnvironments({ Environments: JSON.parse('{"__proto__":{}}') }), '__proto__', null), 'config.envs.exists');
});
