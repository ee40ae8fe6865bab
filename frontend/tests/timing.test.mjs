// Percentiles, histograms and the timing report read from a run's result, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findTimings, histogram, percentile, summarize, timingReport } from '../src/builder/timing.js';

test('percentiles by the nearest-rank rule', () => {
  const hundred = Array.from({ length: 100 }, (_, i) => i + 1);
  const cases = [
    { name: 'empty', values: [], p: 50, expect: null },
    { name: 'one value', values: [7], p: 50, expect: 7 },
    { name: 'one value, p99', values: [7], p: 99, expect: 7 },
    { name: 'equal values', values: [4, 4, 4], p: 90, expect: 4 },
    { name: 'rank ceil(0.5 * 4) = 2', values: [1, 2, 3, 4], p: 50, expect: 2 },
    { name: 'rank ceil(0.9 * 4) = 4', values: [1, 2, 3, 4], p: 90, expect: 4 },
    { name: 'rank ceil(0.5 * 5) = 3', values: [10, 20, 30, 40, 50], p: 50, expect: 30 },
    { name: 'p95 of 1..100', values: hundred, p: 95, expect: 95 },
    { name: 'p99 of 1..100', values: hundred, p: 99, expect: 99 },
    { name: 'p100 is the maximum', values: hundred, p: 100, expect: 100 },
    { name: 'p99 of 1..10 is the maximum', values: hundred.slice(0, 10), p: 99, expect: 10 },
  ];
  for (const { name, values, p, expect } of cases) assert.equal(percentile(values, p), expect, name);
});

test('summaries sort their input and keep the mean exact', () => {
  assert.deepEqual(summarize([30, 10, 20, 40]), { count: 4, min: 10, mean: 25, p50: 20, p90: 40, p95: 40, p99: 40, max: 40 });
  assert.deepEqual(summarize([5]), { count: 1, min: 5, mean: 5, p50: 5, p90: 5, p95: 5, p99: 5, max: 5 });
  assert.deepEqual(summarize([]), { count: 0, min: null, mean: null, p50: null, p90: null, p95: null, p99: null, max: null });
});

test('histograms: round bin widths covering every value once', () => {
  const cases = [
    { name: 'empty', values: [], expect: { width: 0, bins: [] } },
    { name: 'one value', values: [12], expect: { width: 1, bins: [{ from: 12, to: 13, count: 1 }] } },
    { name: 'equal values', values: [3, 3, 3], expect: { width: 1, bins: [{ from: 3, to: 4, count: 3 }] } },
    {
      name: 'small span: one ms per bin',
      values: [1, 2, 2, 4],
      expect: { width: 1, bins: [{ from: 1, to: 2, count: 1 }, { from: 2, to: 3, count: 2 }, { from: 3, to: 4, count: 0 }, { from: 4, to: 5, count: 1 }] },
    },
    {
      name: 'span 0..95 in at most 20 bins: width 5, the maximum in the last bin',
      values: [0, 4, 5, 95],
      expect: { width: 5, bins: Array.from({ length: 20 }, (_, i) => ({ from: i * 5, to: i * 5 + 5, count: [2, 1].concat(Array(17).fill(0), [1])[i] })) },
    },
    {
      name: 'bins start on a multiple of the width',
      values: [103, 250],
      expect: { width: 10, bins: Array.from({ length: 16 }, (_, i) => ({ from: 100 + i * 10, to: 110 + i * 10, count: i === 0 || i === 15 ? 1 : 0 })) },
    },
  ];
  for (const { name, values, expect } of cases) {
    const result = histogram(values);
    assert.deepEqual(result, expect, name);
    assert.equal(result.bins.reduce((sum, bin) => sum + bin.count, 0), values.length, `${name}: every value counted once`);
  }
  assert.ok(histogram(Array.from({ length: 1000 }, (_, i) => i * 7)).bins.length <= 20);
});

test('findTimings reads measured EndPoints of every loop summary and nothing else', () => {
  const loop = {
    F1: {
      ITERACIONES: { 2: { error: 'boom' } },
      RESPUESTA_GENERICA_SEGUN_SU_BOLEANO: { TIEMPO_MINIMO_DE_RESPUESTA: 1 },
      E1: { 0: { RESULTADO: { ok: true }, TIEMPOS: 12 }, 1: { RESULTADO: 'x', TIEMPOS: 8, error: 'HTTP 500' }, 2: { error: 'no config' } },
      E2: { 0: { RESULTADO: '', TIEMPOS: 3 } },
      // Not measured: no record carries a time.
      E3: { 0: { RESULTADO: 'y' } },
    },
  };
  assert.deepEqual(findTimings(loop), [
    { loopId: 'F1', endpointId: 'E1', times: [12, 8], errors: 2, iterations: 3 },
    { loopId: 'F1', endpointId: 'E2', times: [3], errors: 0, iterations: 1 },
  ]);
  // A loop result carried further on (a Transform that kept it under a key of its own).
  assert.deepEqual(findTimings({ kept: [loop], other: 1 }).map((entry) => entry.endpointId), ['E1', 'E2']);
  for (const result of [null, 'text', 42, [], { a: { b: { c: 1 } } }, { F: { E: { 0: { TIEMPOS: '12' } } } }]) {
    assert.deepEqual(findTimings(result), [], JSON.stringify(result));
  }
});

test('timingReport of a result text: one entry per measured EndPoint, none for other texts', () => {
  const text = JSON.stringify({ F: { E: { a: { TIEMPOS: 10 }, b: { TIEMPOS: 30 }, c: { TIEMPOS: 20 } } } });
  const [entry] = timingReport(text);
  assert.equal(entry.endpointId, 'E');
  assert.deepEqual(entry.stats, { count: 3, min: 10, mean: 20, p50: 20, p90: 30, p95: 30, p99: 30, max: 30 });
  assert.equal(entry.histogram.bins.reduce((sum, bin) => sum + bin.count, 0), 3);
  for (const other of ['', 'plain text', '<a/>', '{"ok":true}', '{broken']) assert.deepEqual(timingReport(other), [], other);
});
