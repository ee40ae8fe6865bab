// Timing statistics of bulk runs, read from a run's result alone: the loop summaries a ForNode
// leaves in the result (one member per measured EndPoint, one record per iteration, "TIEMPOS" in
// milliseconds), their percentiles by the nearest-rank rule and a latency histogram. Pure.

// The loop summary's own members; every other member names a measured EndPoint.
const SUMMARY_MEMBERS = new Set(['ITERACIONES', 'RESPUESTA_GENERICA_SEGUN_SU_BOLEANO']);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Nearest rank: the smallest value such that at least p % of the values are at or below it.
// `sorted` ascending; p in (0, 100]. Empty input has no percentile (null).
export function percentile(sorted, p) {
  if (sorted.length === 0) return null;
  const rank = Math.max(1, Math.ceil((p / 100) * sorted.length));
  return sorted[Math.min(rank, sorted.length) - 1];
}

// { count, min, mean, p50, p90, p95, p99, max } of a list of durations; all null but count when
// the list is empty.
export function summarize(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const count = sorted.length;
  if (count === 0) return { count, min: null, mean: null, p50: null, p90: null, p95: null, p99: null, max: null };
  const sum = sorted.reduce((total, value) => total + value, 0);
  return {
    count,
    min: sorted[0],
    mean: sum / count,
    p50: percentile(sorted, 50),
    p90: percentile(sorted, 90),
    p95: percentile(sorted, 95),
    p99: percentile(sorted, 99),
    max: sorted[count - 1],
  };
}

// The smallest width of 1, 2 or 5 times a power of ten (at least 1 ms) that covers `span` in at
// most `maxBins` bins: bin edges land on round numbers a reader can take in at a glance.
function niceWidth(span, maxBins) {
  const raw = Math.max(span / maxBins, 1);
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const step of [1, 2, 5, 10]) {
    if (step * power >= raw) return step * power;
  }
  return 10 * power;
}

// Bins [from, to) of one round width, from the bin holding the minimum to the one holding the
// maximum, each with its count: { width, bins: [{ from, to, count }] }. No values, no bins.
export function histogram(values, maxBins = 20) {
  if (values.length === 0) return { width: 0, bins: [] };
  let min = Infinity;
  let max = -Infinity;
  for (const value of values) {
    if (value < min) min = value;
    if (value > max) max = value;
  }
  const width = niceWidth(max - min, maxBins);
  const first = Math.floor(min / width) * width;
  const binCount = Math.floor((max - first) / width) + 1;
  const bins = Array.from({ length: binCount }, (_, i) => ({ from: first + i * width, to: first + (i + 1) * width, count: 0 }));
  for (const value of values) bins[Math.min(binCount - 1, Math.floor((value - first) / width))].count += 1;
  return { width, bins };
}

// The measured EndPoints of every loop summary found anywhere in a run's result (parsed JSON), in
// document order: [{ loopId, endpointId, times, errors, iterations }]. A loop summary is an
// object member whose members hold iteration records, at least one of them with a numeric
// "TIEMPOS"; a result without one gives an empty list.
export function findTimings(result) {
  const found = [];
  const visit = (value, depth) => {
    if (depth > 64) return;
    if (Array.isArray(value)) {
      value.forEach((item) => visit(item, depth + 1));
      return;
    }
    if (!isObject(value)) return;
    for (const [key, member] of Object.entries(value)) {
      const measured = isObject(member) ? measuredEndpoints(key, member) : [];
      if (measured.length > 0) found.push(...measured);
      else visit(member, depth + 1);
    }
  };
  visit(result, 0);
  return found;
}

function measuredEndpoints(loopId, summary) {
  const measured = [];
  for (const [endpointId, records] of Object.entries(summary)) {
    if (SUMMARY_MEMBERS.has(endpointId) || !isObject(records)) continue;
    const entries = Object.values(records);
    if (!entries.some((record) => isObject(record) && typeof record.TIEMPOS === 'number')) continue;
    const times = [];
    let errors = 0;
    for (const record of entries) {
      if (!isObject(record)) continue;
      if (typeof record.TIEMPOS === 'number') times.push(record.TIEMPOS);
      if (record.error !== undefined) errors += 1;
    }
    measured.push({ loopId, endpointId, times, errors, iterations: entries.length });
  }
  return measured;
}

// The timing report of a run's result text: one entry per measured EndPoint with its summary and
// histogram, or an empty list when the text is not JSON or holds no loop with times.
export function timingReport(text) {
  let result;
  try {
    result = JSON.parse(text);
  } catch {
    return [];
  }
  return findTimings(result).map((entry) => ({
    ...entry,
    stats: summarize(entry.times),
    histogram: histogram(entry.times),
  }));
}
