// Page-test harness: starts Tulvar's serve mode with a throwaway home, then Debian's Chromium
// (through playwright-core) with a fresh profile, and takes both down again.
//
// TULVAR_SERVE names the serve executable (default ../build/tulvar-serve from frontend/);
// CHROMIUM names the browser (default /usr/bin/chromium).

import { spawn } from 'node:child_process';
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

// Starts serve mode in a temporary home. Returns { url, home, stop }.
export async function startServe() {
  const home = await mkdtemp(join(tmpdir(), 'tulvar-home-'));
  const configHome = join(home, '.config');
  await mkdir(configHome, { recursive: true });
  const child = spawn(SERVE, [], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: configHome },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let url;
  try {
    url = await waitForUrl(child);
  } catch (err) {
    await stopProcess(child);
    await rm(home, { recursive: true, force: true });
    throw err;
  }
  return {
    url,
    home,
    async stop() {
      await stopProcess(child);
      await rm(home, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser({ viewport = { width: 1280, height: 800 } } = {}) {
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
export async function waitForStartup(page) {
  await page.waitForSelector('#theme-toggle[data-theme]', { state: 'attached' });
}

// One serve process and one browser page. `prepare(page)` runs before the first navigation
// (routes, init scripts). Console messages are collected in `console`.
export async function openSession({ viewport, prepare } = {}) {
  const serve = await startServe();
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
    async reload() {
      await page.reload();
      await waitForStartup(page);
    },
    async close() {
      try {
        await browser.close();
      } finally {
        await serve.stop();
      }
    },
  };
  try {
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
