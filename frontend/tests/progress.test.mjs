// The progress line's figures: request rate over the last second, elapsed time, and the texts of
// one RunProgress entry in each language.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addSample, formatElapsed, progressFigures, requestRate } from '../src/builder/progress.js';

const samplesOf = (pairs) => pairs.reduce((list, [seconds, sent]) => addSample(list, { seconds, sent }), []);

test('request rate: over the last second once there is one, the mean since the start before', () => {
  const cases = [
    { pairs: [], rate: 0, note: 'no reading yet' },
    { pairs: [[0, 0]], rate: 0, note: 'a run that has just started' },
    { pairs: [[0.5, 100]], rate: 200, note: 'one reading: the mean since the start' },
    { pairs: [[0.25, 50], [0.5, 150]], rate: 400, note: 'two readings apart' },
    { pairs: [[0.25, 50], [0.25, 50]], rate: 200, note: 'readings at the same instant' },
    // 100/s for 3 s, then 1000/s: the window forgets the slow start.
    { pairs: [[1, 100], [2, 200], [3, 300], [3.25, 550], [3.5, 800], [3.75, 1050], [4, 1300]], rate: 1000, note: 'a run that speeds up' },
    { pairs: [[1, 500], [1.25, 500], [1.5, 500], [1.75, 500], [2, 500], [2.25, 500]], rate: 0, note: 'a run that stalls' },
    // A reading from another run (its clock went back) starts over rather than giving a negative rate.
    { pairs: [[5, 900], [0.5, 10]], rate: 20, note: 'the clock goes back' },
  ];
  for (const c of cases) assert.equal(requestRate(samplesOf(c.pairs)), c.rate, c.note);
});

test('samples kept: no more than the window needs, however long the run', () => {
  let samples = [];
  for (let i = 1; i <= 4000; i += 1) samples = addSample(samples, { seconds: i * 0.25, sent: i * 10 });
  assert.ok(samples.length <= 6, `${samples.length} samples kept`);
  assert.ok(samples.at(-1).seconds - samples[0].seconds >= 1, 'still spans a full second');
  assert.equal(requestRate(samples), 40);
});

test('elapsed time: tenths under a minute, then m:ss and h:mm:ss', () => {
  const cases = [
    [0, 'es', '0,0 s'], [3.27, 'es', '3,2 s'], [3.27, 'en', '3.2 s'], [59.99, 'pt', '59,9 s'],
    [60, 'es', '1:00'], [125.9, 'en', '2:05'], [3599, 'es', '59:59'], [3600, 'es', '1:00:00'], [37230.5, 'pt', '10:20:30'],
    [-1, 'es', '0,0 s'], [Number.NaN, 'en', '0.0 s'],
  ];
  for (const [seconds, locale, text] of cases) assert.equal(formatElapsed(seconds, locale), text, `${seconds} ${locale}`);
});

test('the figures of one reading, per language, with and without a loop', () => {
  const loop = { iterationsDone: 1234, iterationsPlanned: 20000, nodesDone: 3, requestsSent: 1234, requestsFailed: 2, secondsElapsed: 4.56 };
  assert.deepEqual(progressFigures(loop, 812.4, 'es'), { iterations: '1.234 / 20.000', nodes: null, rate: '812', failures: '2', elapsed: '4,5 s', checksFailed: null });
  assert.deepEqual(progressFigures(loop, 812.4, 'en'), { iterations: '1,234 / 20,000', nodes: null, rate: '812', failures: '2', elapsed: '4.5 s', checksFailed: null });
  assert.deepEqual(progressFigures(loop, 2.25, 'pt'), { iterations: '1.234 / 20.000', nodes: null, rate: '2,3', failures: '2', elapsed: '4,5 s', checksFailed: null });
  // A flow without a loop counts its nodes; thousands of requests per second are grouped.
  const plain = { iterationsDone: 0, iterationsPlanned: 0, nodesDone: 5, requestsSent: 0, requestsFailed: 0, secondsElapsed: 75 };
  assert.deepEqual(progressFigures(plain, 12345.6, 'en'), { iterations: null, nodes: '5', rate: '12,346', failures: '0', elapsed: '1:15', checksFailed: null });
  // Missing counts read as zero rather than "NaN".
  assert.deepEqual(progressFigures({ iterationsPlanned: 10 }, Number.NaN, 'es'), { iterations: '0 / 10', nodes: null, rate: '0,0', failures: '0', elapsed: '0,0 s', checksFailed: null });
  // A run with checks counts the failed ones, grouped like the other counts; zero is a figure too.
  assert.equal(progressFigures({ ...loop, checksPassed: 10, checksFailed: 1234 }, 1, 'es').checksFailed, '1.234');
  assert.equal(progressFigures({ ...loop, checksPassed: 10, checksFailed: 0 }, 1, 'en').checksFailed, '0');
});
