// Page-test harness: starts Tulvar's serve mode with a throwaway home, then Debian's Chromium
// (through playwright-core) with a fresh profile, and takes both down again. A session fails on
// close when the page logged a console error, threw, or broke its content-security policy.
//
// TULVAR_SERVE names the serve executable (default ../build/tulvar-serve from frontend/);
// CHROMIUM names the browser (default /usr/bin/chromium).

import { after, before } from 'node:test';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const FRONTEND_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const ARTIFACTS_DIR = join(FRONTEND_DIR, 'tests', 'artifacts');

const SERVE = process.env.TULVAR_SERVE
  ? resolve(FRONTEND_DIR, process.env.TULVAR_SERVE)
  : resolve(FRONTEND_DIR, '..', 'build', 'tulvar-serve');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The desktop window cannot be made smaller than this, so the page is tested at it by default.
export const MIN_VIEWPORT = Object.freeze({ width: 1024, height: 640 });

const URL_LINE = /^http:\/\/127\.0\.0\.1:\d+\/#token=\S+$/;

// Resolves with the first line that looks like the serve URL; rejects when the process ends
// (or fails to start) before printing one, with whatever it wrote to stderr.
function waitForUrl(child) {
  return new Promise((resolvePromise, reject) => {
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const lines = createInterface({ input: child.stdout });
    const onExit = (code, signal) => {
      reject(new Error(`${SERVE} ended before printing its URL (code ${code}, signal ${signal}):\n${stderr}`));
    };
    child.once('error', (err) => reject(new Error(`cannot start ${SERVE}: ${err.message}`)));
    child.once('exit', onExit);
    lines.on('line', (line) => {
      if (!URL_LINE.test(line.trim())) return;
      child.off('exit', onExit);
      lines.close();
      resolvePromise(line.trim());
    });
  });
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolvePromise) => {
    child.once('exit', () => resolvePromise());
    child.kill('SIGTERM');
  });
}

// Starts serve mode in a temporary home, or in `home` when given: stop() removes the home folder
// it made, and a given one only when `ownHome` hands it over (a restart over the same settings).
// Returns { url, home, stop, stopProcess }.
export async function startServe({ home: givenHome, ownHome = false } = {}) {
  const home = givenHome || await mkdtemp(join(tmpdir(), 'tulvar-home-'));
  const removeHome = () => (givenHome && !ownHome ? Promise.resolve() : rm(home, { recursive: true, force: true }));
  const configHome = join(home, '.config');
  await mkdir(configHome, { recursive: true });
  // The parent-death signal ends serve mode even when this test process is killed.
  const child = spawn('setpriv', ['--pdeathsig', 'SIGTERM', '--', SERVE], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: configHome, XDG_DATA_HOME: join(home, '.local', 'share') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let url;
  try {
    url = await waitForUrl(child);
  } catch (err) {
    await stopProcess(child);
    await removeHome();
    throw err;
  }
  return {
    url,
    home,
    async stop() {
      await stopProcess(child);
      await removeHome();
    },
    stopProcess: () => stopProcess(child),
  };
}

export async function launchBrowser({ viewport = MIN_VIEWPORT } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'tulvar-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_FLAGS,
      viewport,
    });
  } catch (err) {
    await rm(profile, { recursive: true, force: true });
    throw err;
  }
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Resolves once start-up has wired the header: the theme button gets its data-theme only after
// the language step has settled, and the main tabs are wired in the same turn.
// The builder's first tab comes once the kept workspace has been asked for.
export async function waitForStartup(page) {
  await page.waitForSelector('#theme-toggle[data-theme]', { state: 'attached' });
  await page.waitForSelector('#tabs-bar .tab.active', { state: 'attached' });
}

// Where serve mode keeps the builder's workspace for a home folder.
export function workspaceFile(home) {
  return join(home, '.local', 'share', 'tulvar', 'workspace.json');
}

// Records content-policy violations from the very start, before any script of the page runs.
function watchCsp() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

// What a session saw that must fail a test: console errors (except those matching one of
// `allowErrors`), uncaught page errors, content-policy violations.
async function faultsOf(session, allowErrors) {
  const faults = session.console
    .filter((m) => m.type === 'error' && !allowErrors.some((pattern) => pattern.test(m.text)))
    .map((m) => `console error: ${m.text}`);
  for (const err of session.pageErrors) faults.push(`page error: ${err.message}`);
  try {
    const violations = await session.page.evaluate(() => window.__cspViolations || []);
    for (const v of violations) faults.push(`content-policy violation: ${v}`);
  } catch {
    // The page may already be gone; its console record still counts.
  }
  return faults;
}

// Calls a bridge method of a serve process over HTTP, with its token.
export async function callServe(url, method, ...args) {
  const { origin, hash } = new URL(url);
  const token = new URLSearchParams(hash.slice(1)).get('token');
  const response = await fetch(`${origin}/bridge/${method}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tulvar-Token': token },
    body: JSON.stringify(args),
  });
  const reply = await response.json();
  if (!reply.ok) throw new Error(reply.error);
  return reply.result;
}

// One serve process (own home folder) and one browser page. `prepare(page)` runs before the first
// navigation (routes, init scripts). `language` is saved in the settings first, as a user who
// chose it before (a first start is in the backend's default language). Console messages are
// collected in `console`. `close()` throws when the page logged an error not matched by
// `allowErrors`, threw, or broke its policy.
export async function openSession({ viewport, prepare, allowErrors = [], language } = {}) {
  let serve = await startServe();
  if (language) {
    try {
      const settings = await callServe(serve.url, 'GetConfiguration');
      await callServe(serve.url, 'SaveConfiguration', { ...settings, Lenguaje: language });
    } catch (err) {
      await serve.stop();
      throw err;
    }
  }
  let browser;
  try {
    browser = await launchBrowser({ viewport });
  } catch (err) {
    await serve.stop();
    throw err;
  }
  const page = browser.context.pages()[0] || (await browser.context.newPage());
  const consoleMessages = [];
  const pageErrors = [];
  page.on('console', (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (err) => pageErrors.push(err));
  const session = {
    page,
    url: serve.url,
    console: consoleMessages,
    pageErrors,
    async load() {
      await page.goto(serve.url);
      await waitForStartup(page);
    },
    // A fresh page, as at a first start: the page hands over its last save and saves nothing
    // more, then the kept workspace is removed. With keepWorkspace the page finds its tabs again.
    async reload({ keepWorkspace = false } = {}) {
      if (!keepWorkspace) {
        await page.evaluate(() => window.tulvarBeforeClose && window.tulvarBeforeClose());
        await rm(workspaceFile(serve.home), { force: true });
      }
      await page.reload();
      await waitForStartup(page);
    },
    // Ends serve mode and starts it again over the same home folder (what the backend keeps only
    // in memory is gone), then loads the page from the new process.
    async restartServe() {
      // The page leaves first: what it would still ask the stopped backend for is not its fault.
      await page.goto('about:blank');
      await serve.stopProcess();
      serve = await startServe({ home: serve.home, ownHome: true });
      session.url = serve.url;
      await session.load();
    },
    home: serve.home,
    async faults() {
      return faultsOf(session, allowErrors);
    },
    async close() {
      let faults = [];
      try {
        faults = await faultsOf(session, allowErrors);
        await browser.close();
      } finally {
        await serve.stop();
      }
      if (faults.length > 0) throw new Error(`the page went wrong:\n${faults.join('\n')}`);
    },
  };
  try {
    await page.addInitScript(watchCsp);
    if (prepare) await prepare(page);
    await session.load();
  } catch (err) {
    await session.close();
    throw err;
  }
  return session;
}

export async function saveArtifact(page, name) {
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  const path = join(ARTIFACTS_DIR, name);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// A local HTTP server for the page's requests to reach: `handler(req, res, body)` answers; by
// default it echoes the request as JSON. Every request is recorded in `requests`.
export async function startTargetServer(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (handler) {
        handler(req, res, body);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ method: req.method, url: req.url, body }));
    });
  });
  await new Promise((resolvePromise) => server.listen(0, '127.0.0.1', resolvePromise));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolvePromise) => {
      server.closeAllConnections();
      server.close(() => resolvePromise());
    }),
  };
}

// A scratch folder for files a test writes (packages, imports), removed by `cleanup`.
export async function scratchFolder() {
  const dir = await mkdtemp(join(tmpdir(), 'tulvar-packages-'));
  return { dir, cleanup: () => rm(dir, { recursive: true, force: true }) };
}

// The set-up most page suites share, as hooks of the calling suite: a target server answering
// with `target` (a handler, or true for the echoing one), a scratch folder, and a session opened
// with the other options. The returned object holds { session, page, target, scratch } once the
// suite's tests run; everything is taken down after them.
export function pageSuite({ target, ...sessionOptions } = {}) {
  const suite = {};
  before(async () => {
    if (target) suite.target = await startTargetServer(typeof target === 'function' ? target : undefined);
    suite.scratch = await scratchFolder();
    suite.session = await openSession(sessionOptions);
    suite.page = suite.session.page;
  });
  after(async () => {
    try {
      await suite.session?.close();
    } finally {
      await suite.scratch?.cleanup();
      await suite.target?.close();
    }
  });
  return suite;
}

// Polls `probe` (sync or async) every 50 ms until it gives a truthy value, which it returns;
// fails naming `what` after `ms`.
export async function until(what, probe, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
