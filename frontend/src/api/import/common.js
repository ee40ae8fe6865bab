// What the importers share: the report they fill while reading, the pauses that keep the page
// answering through a long document, and the stop when the user cancels.

import { t } from '../../core/i18n.js';

// Counts of what a document held that a request here cannot carry, keyed by dictionary key, and
// the warnings worth a line each. `result()` gives the report in the current language.
export class ImportReport {
  constructor() {
    this.requests = 0;
    this.counts = new Map();
    this.warnings = [];
    this.warned = new Set();
  }

  notCarried(key, count = 1) {
    if (count > 0) this.counts.set(key, (this.counts.get(key) || 0) + count);
  }

  // The same warning once, however often a document gives cause for it.
  warn(key, values) {
    const text = t(key, values);
    if (this.warned.has(text)) return;
    this.warned.add(text);
    this.warnings.push(text);
  }

  result() {
    return {
      requests: this.requests,
      notCarried: [...this.counts].map(([key, count]) => ({ what: t(key), count })),
      warnings: this.warnings.slice(),
    };
  }
}

function nextTurn() {
  // scheduler.yield resumes ahead of other queued work; a timer is the portable fallback.
  if (typeof globalThis.scheduler?.yield === 'function') return globalThis.scheduler.yield();
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Work done in steps: `step(done)` lets the page handle input once the work has held it for
// `budgetMs`, reports progress at those pauses, and throws once `signal` is aborted.
export function pacer({ signal, onProgress, total, budgetMs = 25 } = {}) {
  let since = Date.now();
  return {
    async step(done) {
      signal?.throwIfAborted();
      if (Date.now() - since < budgetMs) return;
      if (onProgress) onProgress({ done, total });
      await nextTurn();
      signal?.throwIfAborted();
      since = Date.now();
    },
  };
}

export const text = (value) => (value === undefined || value === null ? '' : String(value));

// A table row; a row that was switched off keeps its place and is marked, so it is not sent.
export function row(key, value, enabled = true) {
  return enabled ? { key: text(key), value: text(value) } : { key: text(key), value: text(value), disabled: true };
}

// The start of a text without a byte-order mark or leading white space: what detection reads.
export function head(value, length = 4096) {
  return text(value).replace(/^\uFEFF/, '').slice(0, length).trimStart();
}

// A query key or value as a row shows it: "+" and percent escapes read as in a form; text that
// does not decode stays as written.
export function formDecode(value) {
  const raw = text(value);
  try {
    return decodeURIComponent(raw.replace(/\+/g, ' '));
  } catch {
    return raw;
  }
}
