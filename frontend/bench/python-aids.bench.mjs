// How long the WritePython aids take on large code: the hints run on every key typed while the
// popup is open, and the syntax check on every press of its button. Pure functions, so this runs
// in node without the page.

import { performance } from 'node:perf_hooks';
import { checkPythonSyntax, hintsAt, memberHints } from '../src/editor/python-aids.js';

// A module of `classes` classes with a few methods and attributes each, plus literal assignments.
function sampleCode(classes) {
  const lines = [];
  for (let c = 0; c < classes; c++) {
    lines.push(`class Service${c}:`);
    lines.push('    def __init__(self, base):');
    lines.push('        self.base = base');
    lines.push(`        self.retries_${c} = 3`);
    lines.push('');
    lines.push('    def get(self, path):');
    lines.push('        return {"url": self.base + path, "tries": [1, 2, 3]}');
    lines.push('');
    lines.push(`value_${c} = [${c}]`);
    lines.push(`client_${c} = Service${c}("x")`);
  }
  lines.push('def main(data):');
  lines.push('    items = []');
  lines.push('    return items');
  return lines.join('\n');
}

function measure(name, run, rounds) {
  run();
  const start = performance.now();
  for (let i = 0; i < rounds; i++) run();
  const each = (performance.now() - start) / rounds;
  console.log(`${name.padEnd(52)} ${each.toFixed(3)} ms`);
}

for (const classes of [10, 100, 1000]) {
  const code = sampleCode(classes);
  const lines = code.split('\n').length;
  const last = classes - 1;
  measure(`memberHints, class made last (${lines} lines)`, () => memberHints(code, `client_${last}`), 20);
  measure(`memberHints, list literal (${lines} lines)`, () => memberHints(code, `value_${last}`), 20);
  measure(`hintsAt, a key typed in "items.ap" (${lines} lines)`, () => hintsAt(code, '    items.ap'), 20);
  measure(`checkPythonSyntax (${lines} lines)`, () => checkPythonSyntax(code), 20);
}
