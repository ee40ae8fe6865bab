// The figures of a run's live progress line, from the counts the backend reports while it runs:
// iterations done / planned, requests per second over the last second, failures, time elapsed.
// Pure: the locale is given.

// How far back the request rate looks, in seconds: long enough to stay steady between polls,
// short enough to follow a server that slows down.
export const RATE_WINDOW_SECONDS = 1;

// Adds a { seconds, sent } sample to a run's list (oldest first) and drops the samples the rate
// no longer needs: it keeps the newest one that is at least a window older than the new sample.
export function addSample(samples, sample, windowSeconds = RATE_WINDOW_SECONDS) {
  const kept = samples.length > 0 && sample.seconds < samples[samples.length - 1].seconds ? [] : [...samples];
  kept.push(sample);
  while (kept.length > 2 && kept[1].seconds <= sample.seconds - windowSeconds) kept.shift();
  return kept;
}

// Requests per second between the oldest and newest sample; with a single sample (or none apart
// in time), the mean since the run started.
export function requestRate(samples) {
  if (samples.length === 0) return 0;
  const last = samples[samples.length - 1];
  const first = samples[0];
  const span = last.seconds - first.seconds;
  if (span > 0) return Math.max(0, (last.sent - first.sent) / span);
  return last.seconds > 0 ? last.sent / last.seconds : 0;
}

function count(value, locale) {
  const n = Number.isFinite(value) ? Math.max(0, Math.round(value)) : 0;
  return new Intl.NumberFormat(locale, { useGrouping: 'always', maximumFractionDigits: 0 }).format(n);
}

// Under a minute with tenths ("4.2 s", in the locale's decimals), then m:ss and h:mm:ss.
export function formatElapsed(seconds, locale) {
  const s = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  if (s < 60) {
    return `${new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(Math.floor(s * 10) / 10)} s`;
  }
  const whole = Math.floor(s);
  const pad = (n) => String(n).padStart(2, '0');
  const [h, m, sec] = [Math.floor(whole / 3600), Math.floor((whole % 3600) / 60), whole % 60];
  return h > 0 ? `${h}:${pad(m)}:${pad(sec)}` : `${m}:${pad(sec)}`;
}

// Requests per second as a reader wants them: tenths below 10, whole numbers above.
export function formatRate(rate, locale) {
  const r = Number.isFinite(rate) ? Math.max(0, rate) : 0;
  const digits = r < 10 ? 1 : 0;
  return new Intl.NumberFormat(locale, { useGrouping: 'always', minimumFractionDigits: digits, maximumFractionDigits: digits }).format(r);
}

// The texts of the line for one entry of RunProgress and its request rate. A run without a loop
// has no planned iterations: it shows the nodes done instead. Failed checks are counted only
// for a run that has checks (null otherwise).
export function progressFigures(progress, rate, locale) {
  const planned = Number(progress.iterationsPlanned) || 0;
  return {
    iterations: planned > 0 ? `${count(progress.iterationsDone, locale)} / ${count(planned, locale)}` : null,
    nodes: planned > 0 ? null : count(progress.nodesDone, locale),
    rate: formatRate(rate, locale),
    failures: count(progress.requestsFailed, locale),
    elapsed: formatElapsed(progress.secondsElapsed, locale),
    checksFailed: progress.checksFailed === undefined || progress.checksFailed === null ? null : count(Number(progress.checksFailed), locale),
  };
}
