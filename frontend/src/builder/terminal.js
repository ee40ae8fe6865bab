// The terminal: a tab's last run result in a read-only editor, with validation, formatting and
// download of the text, the run's checks (failures first), and, for bulk runs, a timing panel per
// measured EndPoint with its checks counted over the loop. While the tab's run is under way, a
// progress line with its stop button sits above the text; for a loop under load, live charts
// of its seconds sit under the line, and stay in the timing panel once the run is over.

import { elt, svg } from '../core/dom.js';
import { JSON_MODE, createEditor, jsonlint, setEditorMode } from '../editor/codemirror.js';
import { detectTextKind, formatJsonText, formatXmlText, parseXml } from '../editor/text-format.js';
import { getLanguage, keyed, t, tElt } from '../core/i18n.js';
import { renderIcons } from '../core/icons.js';
import { answerFile } from '../package/files.js';
import { saveFile } from '../package/export-import.js';
import { timingReport } from './timing.js';
import { progressFigures } from './progress.js';
import { readTallies, talliesOf } from '../checks/rules.js';
import { tallyList } from '../checks/outcomes.js';

const MODES = { json: JSON_MODE, xml: 'application/xml' };

// The chart library comes only with the first run that has a load.
let chartsModule = null;
function loadChartsModule() {
  if (!chartsModule) {
    chartsModule = import('./load-charts.js').catch((err) => {
      chartsModule = null;
      throw err;
    });
  }
  return chartsModule;
}

const hasLoad = (load) => Boolean(load) && typeof load === 'object' && Array.isArray(load.seconds);
// The run's status is a value (and the badge's class); its words come from the dictionary.
const STATUS_KEYS = { success: 'terminal.status.success', error: 'terminal.status.error', unknown: 'terminal.status.unknown' };

function modal(id, className, labelledBy, ...children) {
  const box = elt('div', { class: className, role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': labelledBy }, ...children);
  const backdrop = elt('div', { id, class: 'modal-backdrop' }, box);
  document.body.append(backdrop);
  return backdrop;
}

// Milliseconds as a reader wants them: whole numbers plain, the mean with one decimal.
const ms = (value) => (value === null ? '–' : `${Number.isInteger(value) ? value : value.toFixed(1)} ms`);

function statCell(label, value, extraClass) {
  return elt('div', { class: ['timing-stat', extraClass] },
    elt('span', { class: 'timing-stat-label' }, label),
    elt('span', { class: 'timing-stat-value' }, value));
}

const CHART = { width: 480, height: 150, left: 40, right: 16, top: 10, bottom: 34 };

// The latency histogram as SVG: bars over round bins, the count axis on the left and the
// milliseconds axis below. Colours come from the theme's custom properties through classes.
function histogramChart({ bins }, caption) {
  const plotWidth = CHART.width - CHART.left - CHART.right;
  const plotHeight = CHART.height - CHART.top - CHART.bottom;
  const highest = Math.max(1, ...bins.map((bin) => bin.count));
  const barWidth = plotWidth / bins.length;
  const baseline = CHART.top + plotHeight;
  const chart = svg('svg', {
    class: 'timing-histogram',
    viewBox: `0 0 ${CHART.width} ${CHART.height}`,
    role: 'img',
    'aria-label': caption,
  });
  chart.append(svg('line', { class: 'timing-axis', x1: CHART.left, y1: baseline, x2: CHART.width - CHART.right, y2: baseline }));
  chart.append(svg('line', { class: 'timing-axis', x1: CHART.left, y1: CHART.top, x2: CHART.left, y2: baseline }));
  for (const count of highest > 1 ? [0, highest] : [0, 1]) {
    const y = baseline - (count / highest) * plotHeight;
    chart.append(svg('text', { class: 'timing-tick', x: CHART.left - 6, y: y + 4, 'text-anchor': 'end' }, String(count)));
  }
  bins.forEach((bin, i) => {
    const height = (bin.count / highest) * plotHeight;
    const bar = svg('rect', {
      class: 'timing-bar',
      x: CHART.left + i * barWidth + 1,
      y: baseline - height,
      width: Math.max(1, barWidth - 2),
      height,
      'data-from': bin.from,
      'data-to': bin.to,
      'data-count': bin.count,
    }, svg('title', `${bin.from}–${bin.to} ms: ${bin.count}`));
    chart.append(bar);
  });
  // At most about seven labels on the milliseconds axis, always the first and last edge.
  const every = Math.max(1, Math.ceil(bins.length / 6));
  const edges = bins.map((bin) => bin.from).concat(bins.length ? [bins[bins.length - 1].to] : []);
  edges.forEach((edge, i) => {
    if (i % every !== 0 && i !== edges.length - 1) return;
    const x = CHART.left + i * barWidth;
    chart.append(svg('line', { class: 'timing-axis', x1: x, y1: baseline, x2: x, y2: baseline + 4 }));
    chart.append(svg('text', { class: 'timing-tick', x, y: baseline + 16, 'text-anchor': 'middle' }, String(edge)));
  });
  chart.append(svg('text', { class: 'timing-axis-label', x: CHART.left + plotWidth / 2, y: CHART.height - 3, 'text-anchor': 'middle' }, 'ms'));
  return chart;
}

function timingEntry(entry, names, tallies) {
  const { stats } = entry;
  const name = names[entry.endpointId];
  const title = name ? `${name} · ${entry.endpointId}` : entry.endpointId;
  const loopName = names[entry.loopId] ? `${names[entry.loopId]} · ${entry.loopId}` : entry.loopId;
  return elt('section', { class: 'timing-entry', 'data-endpoint-id': entry.endpointId },
    elt('header', { class: 'timing-entry-header' },
      elt('h4', { class: 'timing-entry-title' }, title),
      elt('span', { class: 'timing-entry-loop' }, `${t('builder.timing.loop')}: ${loopName}`)),
    elt('div', { class: 'timing-entry-body' }, elt('div', { class: 'timing-stats' },
      statCell(t('builder.timing.calls'), String(stats.count), 'timing-count'),
      statCell(t('builder.timing.errors'), String(entry.errors), entry.errors > 0 ? 'timing-errors has-errors' : 'timing-errors'),
      statCell(t('builder.timing.min'), ms(stats.min), 'timing-min'),
      statCell(t('builder.timing.mean'), ms(stats.mean), 'timing-mean'),
      statCell('p50', ms(stats.p50), 'timing-p50'),
      statCell('p90', ms(stats.p90), 'timing-p90'),
      statCell('p95', ms(stats.p95), 'timing-p95'),
      statCell('p99', ms(stats.p99), 'timing-p99'),
      statCell(t('builder.timing.max'), ms(stats.max), 'timing-max')),
    entry.times.length > 0 ? histogramChart(entry.histogram, `${t('builder.timing.histogram')}: ${title}`) : null),
  // The checks of this EndPoint counted over the loop.
  (() => {
    const own = talliesOf(tallies, entry.loopId, entry.endpointId);
    return own.length > 0 ? elt('div', { class: 'timing-checks' }, tallyList(own, { nodeNames: false })) : null;
  })());
}

// One figure of the line and its label; requests per second read "812 requests/s", figure first.
function progressItem(name) {
  const label = elt('span', { class: 'terminal-progress-label' });
  const value = elt('span', { class: 'terminal-progress-value' });
  const parts = name === 'rate' ? [value, ' ', label] : [label, ' ', value];
  return { item: elt('span', { class: `terminal-progress-item terminal-progress-${name}` }, ...parts), label, value };
}

// The progress line: its items keep their places and widths while the figures change.
function buildProgress(onStop) {
  const items = Object.fromEntries(['iterations', 'rate', 'failures', 'checks', 'elapsed'].map((name) => [name, progressItem(name)]));
  const stop = elt('button', { id: 'terminal-stop', type: 'button', class: 'btn btn-xs btn-stop', 'data-i18n': 'btn.stop' },
    elt('i', { 'data-lucide': 'square', 'aria-hidden': 'true' }), t('btn.stop'));
  stop.addEventListener('click', onStop);
  const line = elt('div', { id: 'terminal-progress', class: 'terminal-progress', role: 'group', hidden: true },
    elt('span', { class: 'terminal-progress-spinner', 'aria-hidden': 'true' }),
    elt('span', { class: 'terminal-progress-items' }, Object.values(items).map(({ item }) => item)),
    stop);
  renderIcons(line);
  return { line, items, stop };
}

function drawProgress({ line, items, stop }, view) {
  line.hidden = !view;
  if (!view) return;
  const figures = view.progress ? progressFigures(view.progress, view.rate, getLanguage()) : null;
  const loop = !figures || figures.iterations !== null;
  const text = (item, label, value) => {
    if (item.label.textContent !== label) item.label.textContent = label;
    if (item.value.textContent !== value) item.value.textContent = value;
  };
  text(items.iterations, t(loop ? 'builder.progress.iterations' : 'builder.progress.nodes'), figures ? (figures.iterations ?? figures.nodes) : '–');
  text(items.rate, t('builder.progress.rate'), figures ? figures.rate : '–');
  text(items.failures, t('builder.progress.failures'), figures ? figures.failures : '–');
  text(items.elapsed, t('builder.progress.elapsed'), figures ? figures.elapsed : '–');
  // Failed checks show only for a run that has checks.
  const checks = figures ? figures.checksFailed : null;
  items.checks.item.hidden = checks === null;
  if (checks !== null) text(items.checks, t('builder.progress.checksFailed'), checks);
  items.checks.item.classList.toggle('has-failures', checks !== null && checks !== '0');
  // Room for the done count at the planned count's width: the items after it never shift.
  const planned = figures?.iterations?.split(' / ')[1] ?? '';
  items.iterations.value.style.minWidth = planned ? `${2 * planned.length + 3}ch` : '';
  items.failures.item.classList.toggle('has-failures', Boolean(figures) && figures.failures !== '0');
  line.setAttribute('aria-label', t('builder.progress.label'));
  stop.title = t('btn.stop.title');
}

// createTerminal({ onStop }) -> { open(result, { title, names }), showProgress(view) }. The dialogs
// are built on first use. onStop is the progress line's stop button.
export function createTerminal({ onStop = () => {} } = {}) {
  let ui = null;
  let editor = null;
  // Whether the user folded the timing panel away; kept for the next results.
  let timingOpen = true;
  // What the progress line shows: { progress, rate } of the current tab's run, or null.
  let progressView = null;
  // The live charts of the run under way ({ charts } once the library is in), and the timing
  // panel's charts of the result shown ({ charts, load }).
  let live = null;
  let timingCharts = null;

  function build() {
    const title = elt('h3', { id: 'terminal-title', class: 'terminal-title' });
    const statusText = elt('span', { class: 'terminal-status-text' });
    const status = elt('span', { id: 'terminal-status', class: 'terminal-status' }, elt('span', { class: 'terminal-status-dot', 'aria-hidden': 'true' }), statusText);
    const close = elt('button', { id: 'terminal-modal-close', type: 'button', class: 'btn btn-xs terminal-close', ...keyed({ 'aria-label': 'terminal.close', title: 'terminal.close' }) }, '✕');
    const message = elt('span', { id: 'terminal-message', class: 'terminal-message', role: 'status' });
    const validate = tElt('button', 'node.validate', { id: 'terminal-validate', type: 'button', class: 'btn btn-xs' });
    const format = tElt('button', 'node.format', { id: 'terminal-format', type: 'button', class: 'btn btn-xs' });
    const download = tElt('button', 'terminal.download', { id: 'terminal-download', type: 'button', class: 'btn btn-xs' });
    const editorPlace = elt('div', { id: 'terminal-editor', class: 'terminal-editor' });
    const timing = elt('details', { class: 'terminal-timing', hidden: true });
    const checks = elt('details', { id: 'terminal-checks', class: 'terminal-checks', hidden: true, open: true });
    const progress = buildProgress(() => onStop());
    const liveCharts = elt('div', { id: 'terminal-load-live', class: 'terminal-load-live', hidden: true });
    timing.addEventListener('toggle', () => {
      timingOpen = timing.open;
      // Charts made while folded had no width to take.
      if (timing.open && timingCharts) timingCharts.charts.update(timingCharts.load);
    });
    const backdrop = modal('terminal-modal-backdrop', 'terminal-modal', 'terminal-title',
      elt('div', { class: 'terminal-header' }, title, status, close),
      progress.line,
      liveCharts,
      elt('div', { class: 'terminal-toolbar' }, validate, format, download, message),
      elt('div', { class: 'terminal-body' }, editorPlace, checks, timing));

    const fileName = elt('input', { id: 'download-filename', type: 'text', class: 'input', ...keyed({ placeholder: 'terminal.fileName' }), autocomplete: 'off' });
    const downloadCancel = tElt('button', 'dialog.cancel', { id: 'download-modal-cancel', type: 'button', class: 'btn' });
    const downloadConfirm = tElt('button', 'terminal.download', { id: 'download-modal-confirm', type: 'button', class: 'btn btn-primary' });
    const downloadBackdrop = modal('download-modal-backdrop', 'download-modal', 'download-modal-title',
      tElt('h3', 'terminal.downloadTitle', { id: 'download-modal-title' }),
      tElt('label', 'terminal.fileNameLabel', { for: 'download-filename', class: 'field-label' }),
      fileName,
      elt('div', { class: 'dialog-actions' }, downloadCancel, downloadConfirm));

    ui = { backdrop, title, status, statusText, message, editorPlace, timing, checks, progress, liveCharts, downloadBackdrop, fileName };

    const closeTerminal = () => backdrop.classList.remove('open');
    const closeDownload = () => {
      downloadBackdrop.classList.remove('open');
      download.focus();
    };
    close.addEventListener('click', closeTerminal);
    backdrop.addEventListener('click', (event) => { if (event.target === backdrop) closeTerminal(); });
    validate.addEventListener('click', validateText);
    format.addEventListener('click', formatText);
    download.addEventListener('click', () => {
      fileName.value = t('terminal.fileName');
      downloadBackdrop.classList.add('open');
      fileName.focus();
      fileName.select();
    });
    downloadConfirm.addEventListener('click', () => {
      const text = editor.getValue();
      const file = answerFile(fileName.value, text);
      saveFile(text, file.fileName, file.type);
      closeDownload();
    });
    downloadCancel.addEventListener('click', closeDownload);
    downloadBackdrop.addEventListener('click', (event) => { if (event.target === downloadBackdrop) closeDownload(); });
    fileName.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      // Handled here: the Enter would otherwise go on to press the button that gets the focus.
      event.preventDefault();
      downloadConfirm.click();
    });
    // Escape closes the topmost of the two.
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (downloadBackdrop.classList.contains('open')) closeDownload();
      else if (backdrop.classList.contains('open')) closeTerminal();
    });

    editor = createEditor(editorPlace, {
      mode: JSON_MODE,
      lineNumbers: true,
      tabSize: 2,
      indentUnit: 2,
      lineWrapping: true,
      readOnly: true,
      // Read-only: nothing to undo, so no run's text is kept after the next one replaces it.
      undoDepth: 0,
      screenReaderLabel: t('terminal.response'),
    });
  }

  function say(text, tone) {
    ui.message.textContent = text;
    ui.message.className = tone ? `terminal-message ${tone}` : 'terminal-message';
  }

  function validateText() {
    const text = editor.getValue();
    const kind = detectTextKind(text);
    if (kind === 'json') {
      try {
        jsonlint.parse(text);
        say(t('terminal.validJson'), 'ok');
      } catch (err) {
        say(t('terminal.invalidJson', { message: err.message }), 'err');
      }
    } else if (kind === 'xml') {
      const { error } = parseXml(text);
      if (error === undefined) say(t('terminal.validXml'), 'ok');
      else say(t('terminal.invalidXml', { message: error.slice(0, 120) }), 'err');
    } else {
      say(t('checks.validateOnlyJsonXml'));
    }
  }

  function formatText() {
    const text = editor.getValue();
    const kind = detectTextKind(text);
    try {
      if (kind === 'json') {
        editor.setValue(formatJsonText(text));
        say(t('terminal.formattedJson'), 'ok');
      } else if (kind === 'xml') {
        editor.setValue(formatXmlText(text));
        say(t('terminal.formattedXml'), 'ok');
      } else {
        say(t('checks.formatOnlyJsonXml'));
      }
    } catch (err) {
      say(t('terminal.formatError', { message: err.message }), 'err');
    }
  }

  function showText(result) {
    const text = String(result.response ?? '');
    const kind = detectTextKind(text);
    try {
      if (kind === 'json') {
        setEditorMode(editor, JSON_MODE);
        editor.setValue(formatJsonText(text));
      } else if (kind === 'xml') {
        setEditorMode(editor, MODES.xml);
        editor.setValue(formatXmlText(text));
      } else {
        setEditorMode(editor, 'text/plain');
        editor.setValue(text);
      }
    } catch (err) {
      console.warn('No se pudo formatear la respuesta automáticamente:', err);
      setEditorMode(editor, MODES[result.format] || 'text/plain');
      editor.setValue(text);
    }
  }

  // A bulk run's result can be megabytes: its report is read once per result, not per opening.
  const reports = new WeakMap();
  function reportOf(result) {
    if (!reports.has(result)) reports.set(result, timingReport(String(result.response ?? '')));
    return reports.get(result);
  }

  // The run's checks, failures first; nothing when it had none.
  function showChecks(tallies, names) {
    ui.checks.replaceChildren();
    ui.checks.hidden = tallies.length === 0;
    if (tallies.length === 0) return;
    const failing = tallies.filter((tally) => tally.failed > 0).length;
    const named = tallies.map((tally) => ({ ...tally, nodeName: tally.nodeName || names[tally.node] || '' }));
    ui.checks.append(
      elt('summary', { class: ['terminal-checks-summary', failing > 0 && 'has-failures'] }, t('checks.summary', { failing, total: tallies.length })),
      tallyList(named),
    );
  }

  function showTiming(result, names, tallies) {
    const entries = result ? reportOf(result) : [];
    const load = hasLoad(result?.load) ? result.load : null;
    timingCharts?.charts.destroy();
    timingCharts = null;
    ui.timing.replaceChildren();
    ui.timing.hidden = entries.length === 0 && !load;
    if (ui.timing.hidden) return;
    ui.timing.open = timingOpen;
    const chartsPlace = load ? elt('div', { class: 'terminal-timing-load' }) : null;
    ui.timing.append(
      elt('summary', { class: 'terminal-timing-summary' }, `${t('builder.timing.title')} (${entries.length})`),
      chartsPlace,
      elt('div', { class: 'terminal-timing-entries' }, entries.map((entry) => timingEntry(entry, names, tallies))),
    );
    if (!load) return;
    const shown = result;
    loadChartsModule().then(({ createLoadCharts }) => {
      // Another result may have taken the panel while the library came.
      if (!chartsPlace.isConnected || ui.timing.dataset.result !== String(resultSerial.get(shown))) return;
      const charts = createLoadCharts('load-charts-timing');
      chartsPlace.append(charts.element);
      timingCharts = { charts, load };
      charts.update(load);
    }, (err) => console.warn('Load charts:', err));
  }

  // The live charts follow the progress of a run with a load; they go when the run ends.
  function showLiveCharts(view) {
    const load = view?.progress?.load;
    if (!hasLoad(load)) {
      if (!view && live) {
        live.charts?.destroy();
        live = null;
        ui.liveCharts.replaceChildren();
      }
      ui.liveCharts.hidden = !live;
      return;
    }
    ui.liveCharts.hidden = false;
    if (!live) {
      const made = { charts: null };
      live = made;
      loadChartsModule().then(({ createLoadCharts }) => {
        if (live !== made) return;
        made.charts = createLoadCharts('load-charts-live');
        ui.liveCharts.append(made.charts.element);
        const latest = progressView?.progress?.load;
        if (hasLoad(latest)) made.charts.update(latest);
      }, (err) => console.warn('Load charts:', err));
    }
    live.charts?.update(load);
  }

  // Which result the timing panel shows, so that charts arriving late go to the right one.
  const resultSerial = new WeakMap();
  let serial = 0;

  // Shows a tab's last result (or the invitation to run) under the given project title.
  function open(result, { title, names = {} } = {}) {
    if (!ui) build();
    if (result && !resultSerial.has(result)) {
      serial += 1;
      resultSerial.set(result, serial);
    }
    ui.timing.dataset.result = result ? String(resultSerial.get(result)) : '';
    ui.title.textContent = t('terminal.title', { name: title || t('terminal.unnamed') });
    if (!result) {
      ui.statusText.textContent = t('terminal.notRun');
      ui.status.className = 'terminal-status';
      ui.status.title = '';
      setEditorMode(editor, 'text/plain');
      editor.setValue(t('terminal.runHint'));
    } else {
      const status = result.status || 'unknown';
      ui.statusText.textContent = STATUS_KEYS[status] ? t(STATUS_KEYS[status]) : status;
      ui.status.className = `terminal-status ${status}`;
      ui.status.title = result.timestamp || '';
      showText(result);
    }
    const tallies = readTallies(result?.checks);
    showChecks(tallies, names);
    showTiming(result, names, tallies);
    drawProgress(ui.progress, progressView);
    showLiveCharts(progressView);
    const notDefined = Array.isArray(result?.undefinedVariables) ? result.undefinedVariables : [];
    say(notDefined.length > 0 ? `${t('builder.undefinedVariables')}: ${notDefined.join(', ')}` : '', notDefined.length > 0 ? 'err' : undefined);
    ui.backdrop.classList.add('open');
    // The editor measured itself while hidden; it needs its real size now.
    requestAnimationFrame(() => {
      editor.refresh();
      if (timingCharts) timingCharts.charts.update(timingCharts.load);
      if (live?.charts && hasLoad(progressView?.progress?.load)) live.charts.update(progressView.progress.load);
    });
    document.getElementById('terminal-modal-close').focus();
  }

  // The progress of the current tab's run ({ progress, rate }), or null when it has none.
  function showProgress(view) {
    progressView = view;
    if (!ui) return;
    drawProgress(ui.progress, view);
    showLiveCharts(view);
  }

  return { open, showProgress };
}
