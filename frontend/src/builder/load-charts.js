// Charts of a loop under load, second by second: requests and failures per second (and failed
// checks per second when the loop has checks), p50/p95/p99 latency and busy workers. Drawn by
// uPlot on canvases; fetched only when a run has a load.

import uPlot from 'uplot';
import { elt } from '../core/dom.js';
import { t } from '../core/i18n.js';

const HEIGHT = 150;
const MIN_WIDTH = 260;
const SECOND_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];

// A per-second latency of a second without requests is a gap, not a zero.
const latency = (second, name) => (Number(second.requests) > 0 && Number.isFinite(Number(second[name])) ? Number(second[name]) : null);
const number = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);

// The backend writes the check counts into every second of a loop that has checks, and into no
// second of one without: a loop without checks keeps the charts it always had.
export const hasChecks = (seconds) => seconds.some((s) => s.checksFailed !== undefined || s.checksPassed !== undefined);

// Each chart: its title key, and its series (label key or text, colour variable, value of a second,
// and, for a series that only some loops have, whether the seconds call for it).
const CHARTS = [
  {
    name: 'rate',
    title: 'builder.load.rateChart',
    series: [
      { label: 'builder.load.requests', colour: '--accent', value: (s) => number(s.requests) },
      { label: 'builder.load.failures', colour: '--danger', value: (s) => number(s.failures) },
      { label: 'builder.load.failedChecks', colour: '--warning', value: (s) => number(s.checksFailed), shown: hasChecks },
    ],
  },
  {
    name: 'latency',
    title: 'builder.load.latencyChart',
    series: [
      { label: 'p50', colour: '--success', value: (s) => latency(s, 'p50Ms') },
      { label: 'p95', colour: '--warning', value: (s) => latency(s, 'p95Ms') },
      { label: 'p99', colour: '--danger', value: (s) => latency(s, 'p99Ms') },
    ],
  },
  {
    name: 'workers',
    title: 'builder.load.workersChart',
    series: [{ label: 'builder.load.activeWorkers', colour: '--node-loop', value: (s) => number(s.activeWorkers) }],
  },
];

const labelOf = (key) => (key.startsWith('builder.') ? t(key) : key);

function colour(element, variable) {
  return getComputedStyle(element).getPropertyValue(variable).trim() || '#888';
}

// The seconds of a `load` reading, in order, each once.
export function loadSeconds(load) {
  const list = Array.isArray(load?.seconds) ? load.seconds.filter((s) => s && Number.isFinite(Number(s.second))) : [];
  return [...list].sort((a, b) => Number(a.second) - Number(b.second));
}

// The series of a chart that these seconds call for.
export function seriesOf(chart, seconds) {
  return chart.series.filter((series) => !series.shown || series.shown(seconds));
}

// The data uPlot draws for one chart: the seconds, then one list per series shown.
export function chartData(chart, seconds) {
  return [seconds.map((s) => Number(s.second)), ...seriesOf(chart, seconds).map((series) => seconds.map(series.value))];
}

// What the chart says in words (its accessible name): the title and the latest value of each series.
function summary(chart, seconds) {
  const last = seconds[seconds.length - 1];
  const values = seriesOf(chart, seconds).map((series) => {
    const value = last ? series.value(last) : null;
    return `${labelOf(series.label)} ${value === null ? '–' : Math.round(value * 10) / 10}`;
  });
  return `${t(chart.title)}: ${values.join(', ')}`;
}

// createLoadCharts(className) -> { element, update(load), destroy() }. The charts are made at the
// first update with a width, and fed the whole timeline at every update after it.
export function createLoadCharts(className) {
  const element = elt('div', { class: ['load-charts', className] });
  const parts = CHARTS.map((chart) => {
    const place = elt('div', { class: 'load-chart-plot', 'aria-hidden': 'true' });
    const caption = elt('span', { class: 'load-chart-title' }, t(chart.title));
    const box = elt('div', { class: `load-chart load-chart-${chart.name}`, role: 'img', 'data-points': '0' }, caption, place);
    element.append(box);
    return { chart, box, caption, place, plot: null, shown: [] };
  });

  // uPlot keeps the series it was made with: a chart whose series change is made again.
  function make(part, width, shown) {
    part.shown = shown;
    const axis = { stroke: colour(element, '--muted'), grid: { stroke: colour(element, '--border-color'), width: 1 }, ticks: { show: false } };
    part.plot = new uPlot({
      width,
      height: HEIGHT,
      legend: { show: false },
      cursor: { show: false },
      scales: { x: { time: false } },
      // Whole seconds on the time axis, so a short run shows no half seconds.
      axes: [{ ...axis, size: 30, incrs: SECOND_STEPS, values: (plot, splits) => splits.map((v) => `${v} s`) }, { ...axis, size: 48 }],
      series: [{}, ...shown.map((series) => ({
        label: labelOf(series.label),
        stroke: colour(element, series.colour),
        width: 2,
        points: { show: false },
        spanGaps: false,
      }))],
    }, [[], ...shown.map(() => [])], part.place);
  }

  function update(load) {
    const seconds = loadSeconds(load);
    const width = Math.max(MIN_WIDTH, Math.floor((element.clientWidth - 24) / CHARTS.length));
    for (const part of parts) {
      const shown = seriesOf(part.chart, seconds);
      if (part.plot && (shown.length !== part.shown.length || shown.some((series, i) => series !== part.shown[i]))) {
        part.plot.destroy();
        part.plot = null;
      }
      if (!part.plot && element.isConnected && element.clientWidth > 0) make(part, width, shown);
      part.caption.textContent = t(part.chart.title);
      part.box.setAttribute('aria-label', summary(part.chart, seconds));
      part.box.dataset.points = String(seconds.length);
      if (part.plot) part.plot.setData(chartData(part.chart, seconds));
    }
  }

  function destroy() {
    for (const part of parts) {
      part.plot?.destroy();
      part.plot = null;
    }
  }

  return { element, update, destroy };
}
