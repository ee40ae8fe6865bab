// The configuration view's settings record without a browser: what a loaded record becomes, and
// how a time-out field is read.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normaliseConfig, parseTimeOut } from '../src/configuration/record.js';

const DEFAULT_PYTHON = {
  FunctionExecute: 'main', PathInterpret: '', TypeExecutePython: 'python_normal', PathDefaultFilePython: {},
};
const EMPTY = { Lenguaje: 'es', TimeOutBuilder: 10000, TimeOutAPiClient: 15000, ConfigPython: DEFAULT_PYTHON, GlobalVar: {} };

test('normaliseConfig: values of the wrong kind are replaced, unknown keys pass through', () => {
  const cases = [
    ['null', null, EMPTY],
    ['a text', 'config', EMPTY],
    ['an array', [1, 2], EMPTY],
    ['every value of the wrong kind', {
      Lenguaje: 5, TimeOutBuilder: '200', TimeOutAPiClient: null, ConfigPython: [],
      GlobalVar: ['A'],
    }, EMPTY],
    ['a record from the backend keeps its values and extra keys', {
      Lenguaje: 'en', TimeOutBuilder: 0, TimeOutAPiClient: 250, Extra: { x: 1 },
      ConfigPython: {
        FunctionExecute: '', PathInterpret: 'python3', PyRunner: '/home/u/.tulvar/python/py_running.py',
        TypeExecutePython: 'all', PathDefaultFilePython: { etl: '/srv/etl' },
      },
      GlobalVar: { ENV: { Value: 'dev', SensitiveData: false } },
    }, {
      Lenguaje: 'en', TimeOutBuilder: 0, TimeOutAPiClient: 250, Extra: { x: 1 },
      ConfigPython: {
        FunctionExecute: '', PathInterpret: 'python3', PyRunner: '/home/u/.tulvar/python/py_running.py',
        TypeExecutePython: 'all', PathDefaultFilePython: { etl: '/srv/etl' },
      },
      GlobalVar: { ENV: { Value: 'dev', SensitiveData: false } },
    }],
    ['folders as a list: non-empty texts keyed by their position from 1', {
      ConfigPython: { PathDefaultFilePython: ['/a', '', 7, null, '/e'] },
    }, { ...EMPTY, ConfigPython: { ...DEFAULT_PYTHON, PathDefaultFilePython: { path_1: '/a', path_5: '/e' } } }],
    ['folders null or a text', { ConfigPython: { PathDefaultFilePython: null, FunctionExecute: null } },
      { ...EMPTY, ConfigPython: DEFAULT_PYTHON }],
    ['variables of every shape', {
      GlobalVar: {
        TEXT: 'plain',
        NUM: 4,
        NIL: null,
        LIST: ['x'],
        BAD: { Value: 12, SensitiveData: 'yes' },
        OK: { Value: 'v', SensitiveData: true, Note: 'kept' },
      },
    }, {
      ...EMPTY,
      GlobalVar: {
        TEXT: { Value: 'plain', SensitiveData: false },
        NUM: { Value: '', SensitiveData: false },
        NIL: { Value: '', SensitiveData: false },
        LIST: { Value: '', SensitiveData: false },
        BAD: { Value: '', SensitiveData: false },
        OK: { Value: 'v', SensitiveData: true, Note: 'kept' },
      },
    }],
  ];
  for (const [name, raw, expected] of cases) {
    const before = JSON.stringify(raw);
    assert.deepEqual(normaliseConfig(raw), expected, name);
    assert.equal(JSON.stringify(raw), before, `${name}: the argument is left alone`);
  }
});

test('normaliseConfig keeps entries whose names are special to JavaScript objects', () => {
  const raw = JSON.parse('{"GlobalVar": {"__proto__": "p", "constructor": "c"}, "ConfigPython": {"PathDefaultFilePython": {"__proto__": "/x"}}}');
  const record = normaliseConfig(raw);
  assert.deepEqual(Object.keys(record.GlobalVar), ['__proto__', 'constructor']);
  assert.deepEqual(JSON.parse(JSON.stringify(record)).GlobalVar.__proto__, { Value: 'p', SensitiveData: false });
  assert.equal(JSON.parse(JSON.stringify(record)).ConfigPython.PathDefaultFilePython.__proto__, '/x');
  assert.equal(Object.getPrototypeOf(record.GlobalVar), Object.prototype);
});

test('parseTimeOut reads the leading base-10 digits, 0 when there are none', () => {
  const cases = [
    ['1500.7', 1500], ['', 0], ['  250  ', 250], ['0', 0], ['007', 7], ['12abc', 12], ['abc', 0],
    ['1e3', 1], ['-5', -5], ['0x10', 0], [null, 0], [undefined, 0],
  ];
  for (const [text, expected] of cases) assert.equal(parseTimeOut(text), expected, JSON.stringify(text));
});
