// How long the page's pure builder work takes on large inputs: the timing report of a bulk run's
// result (read when the terminal opens) and the conversions of a big tab to and from its flow
// document (every run, export and import). Plain node, no browser.

import { performance } from 'node:perf_hooks';
import { timingReport } from '../src/builder/timing.js';
import { buildFlowDocument, loadFlowDocument } from '../src/builder/flow-document.js';

function measure(name, rounds, work) {
  work();
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(`${name}: median ${times[Math.floor(rounds / 2)].toFixed(2)} ms, best ${times[0].toFixed(2)} ms (${rounds} rounds)`);
}

// A loop summary of 4 measured EndPoints x 25 000 iterations, as the terminal receives it.
const loop = { F: { RESPUESTA_GENERICA_SEGUN_SU_BOLEANO: { TIEMPO_MINIMO_DE_RESPUESTA: 1 } } };
for (let e = 0; e < 4; e += 1) {
  const records = {};
  for (let i = 0; i < 25_000; i += 1) records[i] = { RESULTADO: { ok: true, i }, TIEMPOS: (i * 7919) % 400 };
  loop.F[`E${e}`] = records;
}
const resultText = JSON.stringify(loop, null, 2);
console.log(`result text: ${(resultText.length / 1e6).toFixed(1)} MB`);
measure('timingReport, 100 000 records', 10, () => timingReport(resultText));

// A tab of 2 000 nodes in a chain, every fifth an EndPoint, every hundredth a Router.
const nodes = [];
const edges = [];
for (let i = 0; i < 2000; i += 1) {
  const type = i % 100 === 0 ? 'Router' : i % 5 === 0 ? 'EndPoint' : 'Transform';
  nodes.push({ id: `n${i}`, type, name: `${type} ${i}`, description: '', x: i * 3, y: i * 2, payload: '', transformMappings: [{ sourceNodeId: 'n0', input: 'a', output: 'b' }], calcPyFile: '' });
  if (i > 0) edges.push({ id: `e${i}`, from: `n${i - 1}`, to: `n${i}`, fromPort: 'right', toPort: 'left', condition: 'a > 1', isDefault: false });
}
const tab = { projectConfig: { name: 'grande', description: '' }, nodes, edges, language: 'es' };
measure('buildFlowDocument, 2 000 nodes', 20, () => buildFlowDocument(tab));
const doc = JSON.parse(JSON.stringify(buildFlowDocument(tab)));
measure('loadFlowDocument, 2 000 nodes', 20, () => loadFlowDocument(doc));
