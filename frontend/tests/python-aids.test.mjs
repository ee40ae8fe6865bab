// The WritePython editor's analysis without a browser: the heuristic syntax check, member hints
// from the code's classes and literal assignments, and what the text before the cursor asks for.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { t } from '../src/core/i18n.js';
import {
  BRACKETS_MESSAGE_KEY, checkPythonSyntax, hintContext, hintsAt, memberDoc, memberHints,
} from '../src/editor/python-aids.js';

const BRACKETS_MESSAGE = t(BRACKETS_MESSAGE_KEY);

const lines = (...rows) => rows.join('\n');
const indentAfter = (n) => `Posible indent incorrecto después de la línea ${n}.`;

test('checkPythonSyntax: brackets everywhere, then the line after a colon', () => {
  const cases = [
    ['empty code', '', null],
    ['plain function', lines('def main(x):', '    return {"a": [x]}'), null],
    ['unclosed call', 'print((1)', BRACKETS_MESSAGE],
    ['closer without opener', 'x = 1)', BRACKETS_MESSAGE],
    ['crossed closers', 'x = [1, (2]', BRACKETS_MESSAGE],
    ['closer inside a string still counts', 'print(")")', BRACKETS_MESSAGE],
    ['opener inside a comment still counts', lines('x = 1  # (', 'y = 2'), BRACKETS_MESSAGE],
    ['brackets win over indentation', lines('if a:', 'b = (1'), BRACKETS_MESSAGE],
    ['body at the same depth', lines('if a:', 'b = 1'), indentAfter(1)],
    ['body shallower, third line', lines('def f():', '    if x:', '  y = 1'), indentAfter(2)],
    ['colon line with trailing blanks', lines('for i in r:   ', 'pass'), indentAfter(1)],
    ['blank line after the colon passes', lines('if a:', '', 'b = 1'), null],
    ['blank-only line after the colon passes', lines('if a:', '    ', 'b = 1'), null],
    ['colon on the last line is not checked', lines('x = 1', 'if a:'), null],
    ['tab-indented body', lines('if a:', '\tb = 1'), null],
    ['nested colon lines', lines('class P:', '    def go(self):', '        self.v = 1'), null],
    ['CRLF line ends', 'if a:\r\nb = 1', indentAfter(1)],
    ['slice colon does not end the line', lines('y = x[1:]', 'z = 2'), null],
  ];
  for (const [name, code, expected] of cases) assert.equal(checkPythonSyntax(code), expected, name);
});

const classExample = lines('class P:', '    def go(self):', '        self.v = 1', 'p = P()', '');

test('memberHints: the members of the class that the name is made from', () => {
  const cases = [
    ['attributes before methods', classExample, 'p', ['v', 'go']],
    ['several of each, once each, in order of first appearance', lines(
      'class Client:',
      '    def __init__(self, base):',
      '        self.base = base',
      '        self.retries = 3',
      '',
      '    def get(self, path):',
      '        self.base = self.base.rstrip("/")',
      '        return path',
      '    def post(self): pass',
      'c = Client("x")',
    ), 'c', ['base', 'retries', '__init__', 'get', 'post']],
    ['a line at the class depth ends the class', lines(
      'class A:', '    def a(self): pass', 'def outside(): pass', 'x = A()',
    ), 'x', ['a']],
    ['the first class in code order decides', lines(
      'class A:', '    def a(self): pass', 'class B:', '    def b(self): pass', 'x = B()', 'x = A()',
    ), 'x', ['a']],
    ['a class made elsewhere in the code, indented', lines(
      'class A:', '    def a(self): pass', 'def main():', '    item = A(1)',
    ), 'item', ['a']],
    ['a comparison is not an assignment', lines('class A:', '    def a(self): pass', 'if x == A():', '    pass'), 'x', []],
    ['an attribute chain is not the name', lines('class A:', '    def a(self): pass', 'obj.x = A()'), 'x', []],
    ['a class wins over a literal of the same name', lines(
      'class A:', '    def a(self): pass', 'x = [1]', 'x = A()',
    ), 'x', ['a']],
  ];
  for (const [name, code, variable, expected] of cases) assert.deepEqual(memberHints(code, variable), expected, name);
});

test('memberHints: the built-in members of the last literal assigned to the name', () => {
  const list = ['append', 'extend', 'insert', 'remove', 'pop', 'clear', 'sort', 'reverse', 'count', 'index'];
  const cases = [
    ['list', 'x = [1]', list],
    ['dict', 'x = {"a": 1}', ['get', 'keys', 'values', 'items', 'update', 'pop', 'popitem', 'clear', 'setdefault']],
    ['str in double quotes', 'x = "a"', memberHints("x = 'a'", 'x')],
    ['float', 'x = 1.5', ['is_integer', '__add__', '__sub__', '__mul__']],
    ['int', 'x = 10', ['bit_length', 'to_bytes', '__add__', '__sub__', '__mul__']],
    ['bool', 'x = False', ['__bool__', '__and__', '__or__']],
    ['None gives nothing', 'x = None', []],
    ['no assignment gives nothing', 'print(x)', []],
    ['a call of no class gives nothing', 'x = load()', []],
    ['the last literal line wins', lines('x = 1', "x = 'a'"), memberHints('x = "b"', 'x')],
    ['a later unknown value does not reset', lines('x = [1]', 'x = load()'), list],
    ['a later None does', lines('x = [1]', 'x = None'), []],
    ['indented assignment', lines('def main():', '    x = [1]'), list],
    ['another name is not this one', lines('xs = [1]', 'ax = [1]'), []],
    ['augmented or compared is not assigned', lines('x == [1]', 'x += [1]'), []],
    ['a name with regular-expression characters', 'x = [1]', [], 'x.*'],
  ];
  for (const [name, code, expected, variable = 'x'] of cases) assert.deepEqual(memberHints(code, variable), expected, name);
  assert.equal(memberHints("x = 'a'", 'x')[0], 'upper');
  assert.equal(memberHints("x = 'a'", 'x').length, 18);
});

test('hints at the cursor: name, dot and partial member, filtered by the partial', () => {
  const code = lines('x = [1]', 'x.ap');
  const cases = [
    ['x.ap', { name: 'x', partial: 'ap', members: ['append'] }],
    ['    x.', { name: 'x', partial: '', members: memberHints(code, 'x') }],
    ['print(x.re', { name: 'x', partial: 're', members: ['remove', 'reverse'] }],
    ['x.zz', null],
    ['x', null],
    ['x. ap', null],
    ['y.', null],
    ['3.', null],
  ];
  for (const [before, expected] of cases) assert.deepEqual(hintsAt(code, before), expected, before);
  assert.deepEqual(hintContext('a.b.c'), { name: 'b', partial: 'c' });
  assert.deepEqual(hintsAt(classExample, 'p.'), { name: 'p', partial: '', members: ['v', 'go'] });
});

test('descriptions: built-in members carry their line, the rest none', () => {
  assert.equal(memberDoc('append'), 'list.append(x): agrega x al final de la lista.');
  assert.equal(memberDoc('join'), '"sep".join(iterable): une elementos.');
  assert.equal(memberDoc('__bool__'), 'bool.__bool__(): valor booleano.');
  for (const none of ['__add__', '__and__', 'go', 'toString', '__proto__']) assert.equal(memberDoc(none), '', none);
});
