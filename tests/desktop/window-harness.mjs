// Drives the real desktop program on the X display of the test (xvfb-run): starts it in a
// throwaway home, finds its window, reads its diagnostics, takes screenshots, types with
// xdotool, and talks W3C WebDriver to WebKitWebDriver when the program is started with
// --automation. Every process started here is ended by its own id.
//
// TULVAR names the program (default build/tulvar beside this source tree).

import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const TULVAR = resolve(process.env.TULVAR || join(ROOT, 'build', 'tulvar'));
export const ARTIFACTS = resolve(process.env.TULVAR_ARTIFACTS || join(ROOT, 'build', 'test-artifacts'));

// The page's own background colours (--bg-color), as the window must show them at once.
export const BACKGROUND = Object.freeze({ dark: [0x05, 0x08, 0x16], light: [0xdf, 0xe8, 0xed] });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a truthy value; fails with `what` after `seconds`.
export async function until(what, probe, seconds = 120) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// The visible windows of a program other than its main window ("Tulvar"): its dialogs.
export async function dialogOf(pid, title) {
  return until(`the dialog "${title}"`, async () => {
    try {
      const ids = (await xdotool('search', '--onlyvisible', '--pid', String(pid), '--name', title)).split('\n');
      for (const id of ids) {
        if ((await xdotool('getwindowname', id)) !== 'Tulvar') return id;
      }
    } catch {
      // not there yet
    }
    return '';
  }, 60);
}

// Types into a GTK file dialog as a user does: the location typed over the proposed one.
export async function chooseInDialog(dialog, path, { locationKey } = {}) {
  await xdotool('windowactivate', '--sync', dialog);
  if (locationKey) await xdotool('key', '--clearmodifiers', locationKey);
  await xdotool('key', '--clearmodifiers', 'ctrl+a');
  await xdotool('type', '--delay', '10', path);
  await sleep(300);
  await xdotool('key', '--clearmodifiers', 'Return');
}

// Accepts what a GTK file dialog proposes, as a user pressing Enter.
export async function acceptDialog(dialog) {
  await xdotool('windowactivate', '--sync', dialog);
  await sleep(300);
  await xdotool('key', '--clearmodifiers', 'Return');
}

// A window manager, so that the window is maximised and dialogs take the keyboard focus. Openbox
// that ends before it has taken the screen (the display was still going away after the previous
// file, or it lost a race for the manager selection) is started again; if it never comes up, the
// failure carries what it printed.
export async function startWindowManager() {
  let wm;
  let output = '';
  const launch = () => {
    wm = spawn('openbox', ['--sm-disable', '--replace'], { stdio: ['ignore', 'ignore', 'pipe'] });
    wm.stderr.on('data', (chunk) => { output += chunk; });
  };
  const managed = async () => {
    try {
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { timeout: 5000 });
      const id = stdout.match(/window id # (0x[0-9a-f]+)/i)?.[1];
      if (!id) return false;
      // The property outlives a manager that has gone: the window it names must still exist.
      const { stdout: name } = await run('xprop', ['-id', id, '_NET_WM_NAME'], { timeout: 5000 });
      return /openbox/i.test(name);
    } catch {
      return false;
    }
  };
  launch();
  let starts = 1;
  try {
    await until('openbox', async () => {
      if (await managed()) return true;
      if ((wm.exitCode !== null || wm.signalCode !== null) && starts < 5) {
        starts += 1;
        launch();
      }
      return false;
    }, 60);
  } catch (error) {
    await stopChild(wm);
    throw new Error(`${error.message} (${starts} starts); openbox said:\n${output}`);
  }
  return { stop: () => stopChild(wm) };
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((r) => {
    child.once('exit', r);
    child.kill('SIGTERM');
  });
}

// A fresh home: settings (optionally with a language) and the page's data in one folder.
export async function makeHome({ language } = {}) {
  const home = await mkdtemp(join(tmpdir(), 'tulvar-window-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_DOWNLOAD_DIR: join(home, 'Descargas'),
  };
  await mkdir(join(home, '.config', 'MervaleTulvar'), { recursive: true });
  if (language) {
    await writeFile(join(home, '.config', 'MervaleTulvar', 'config.json'), JSON.stringify({ Lenguaje: language }));
  }
  // The engine's helper processes may still be writing the page's storage for a moment after the
  // window has gone: retry instead of failing on a folder that is not empty yet.
  return { home, env, remove: () => rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

// Every process below `pid`, by the kernel's parent links.
export function descendants(pid) {
  const children = (p) => {
    try {
      return readFileSync(`/proc/${p}/task/${p}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const out = [];
  const queue = [pid];
  while (queue.length) {
    for (const c of children(queue.shift())) {
      out.push(c);
      queue.push(c);
    }
  }
  return out;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
    return state !== 'Z';
  } catch {
    return false;
  }
}

// The program as a user starts it. `lines` collects its standard error (diagnostics) and
// `console` its standard output (the page's console, under --automation).
export async function startProgram(home, args = []) {
  const child = spawn(TULVAR, args, { cwd: home.home, env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const program = { child, pid: child.pid, stderr: '', stdout: '', exited: null };
  child.stderr.on('data', (d) => { program.stderr += d; });
  child.stdout.on('data', (d) => { program.stdout += d; });
  program.exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  program.window = async () => until('the window titled "Tulvar"', async () => {
    try {
      return (await xdotool('search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Tulvar$')).split('\n')[0];
    } catch {
      return '';
    }
  });
  // The shell's report of the first frame drawn with content.
  program.firstFrame = async () => {
    const line = await until('the first drawn page', () => /página dibujada en (\d+) ms \(idioma (\w*), tema (\w*)\)/.exec(program.stderr));
    return { ms: Number(line[1]), language: line[2], theme: line[3] };
  };
  program.stop = () => stopChild(child);
  return program;
}

// The colour of one pixel of a window (x, y inside it), as [r, g, b].
export async function pixel(window, x, y) {
  const { stdout } = await run('import', ['-silent', '-window', window, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-'],
    { encoding: 'buffer' });
  return [stdout[0], stdout[1], stdout[2]];
}

export async function screenshot(window, file) {
  await mkdir(dirname(file), { recursive: true });
  await run('import', ['-silent', '-window', window, file]);
  return file;
}

// How many pixels differ between two images of the same size.
export async function differingPixels(a, b) {
  try {
    await run('compare', ['-metric', 'AE', a, b, 'null:']);
    return 0;
  } catch (error) {
    // compare exits 1 when the images differ and prints the count on stderr.
    const count = Number(String(error.stderr).trim().split(/\s/)[0]);
    if (Number.isNaN(count)) throw error;
    return count;
  }
}

// Console lines of the page that are errors: console.error ("CONSOLE ERROR"), content-policy
// violations ("CONSOLE SECURITY ERROR") and uncaught errors and rejections ("CONSOLE JS ERROR",
// after their source position when they have one: "file:3:7: CONSOLE JS ERROR").
export function consoleErrors(stdout) {
  // The word after CONSOLE is the source (JS, SECURITY, ...; none for console.*), then the level.
  return stdout.split('\n').filter((line) => /(^|: )CONSOLE (?!(LOG|WARN|INFO|DEBUG) )([A-Z]+ )?ERROR /.test(line));
}

async function freePort() {
  return new Promise((r, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => r(port));
    });
  });
}

// A WebDriver session on the desktop program, through WebKitWebDriver. The program is
// started by the driver with --automation (the only way its engine can be driven).
export async function startWebDriver(home) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: home.env, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = { text: '' };
  driver.stdout.on('data', (d) => { output.text += d; });
  driver.stderr.on('data', (d) => { output.text += d; });
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    let response;
    try {
      response = await fetch(base + path, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        // A command the engine never answers fails the test instead of hanging it.
        signal: AbortSignal.timeout(90_000),
      });
    } catch (error) {
      throw new Error(`${method} ${path} ${body === undefined ? '' : JSON.stringify(body).slice(0, 200)}: ${error.message}`);
    }
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${reply.value && reply.value.error} ${reply.value && reply.value.message}`);
    return reply.value;
  };
  await until('WebKitWebDriver', async () => {
    try {
      return (await fetch(base + '/status')).ok;
    } catch {
      return false;
    }
  }, 30);
  const session = await request('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: TULVAR, args: ['--automation'] } } },
  });
  const id = session.sessionId;
  const s = (path) => `/session/${id}${path}`;
  const wd = {
    output,
    // The page's console (the program's standard output reaches the driver's).
    consoleErrors: () => consoleErrors(output.text),
    execute: (script, ...args) => request('POST', s('/execute/sync'), { script, args }),
    executeAsync: (script, ...args) => request('POST', s('/execute/async'), { script, args }),
    find: async (css) => (await request('POST', s('/element'), { using: 'css selector', value: css })),
    findAll: (css) => request('POST', s('/elements'), { using: 'css selector', value: css }),
    click: (element) => request('POST', s(`/element/${Object.values(element)[0]}/click`), {}),
    text: (element) => request('GET', s(`/element/${Object.values(element)[0]}/text`)),
    attribute: (element, name) => request('GET', s(`/element/${Object.values(element)[0]}/attribute/${name}`)),
    clear: (element) => request('POST', s(`/element/${Object.values(element)[0]}/clear`), {}),
    sendKeys: (element, text) => request('POST', s(`/element/${Object.values(element)[0]}/value`), { text }),
    actions: (actions) => request('POST', s('/actions'), { actions }),
    screenshot: async (file) => {
      const data = await request('GET', s('/screenshot'));
      await mkdir(dirname(file), { recursive: true });
      await writeFile(file, Buffer.from(data, 'base64'));
    },
    // The program under the driver, for the checks a session cannot make.
    programPid: () => {
      const pids = descendants(driver.pid).filter((p) => {
        try {
          return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0] === TULVAR;
        } catch {
          return false;
        }
      });
      return pids[0];
    },
    async close() {
      try {
        await request('DELETE', s(''));
      } catch {
        // the window may already be gone
      }
      await stopChild(driver);
    },
  };
  // The page is loaded by the program itself; wait until it has started.
  await until('the page in the driven window', async () => {
    try {
      return await wd.execute("return document.readyState === 'complete' && !document.documentElement.hasAttribute('data-starting')");
    } catch {
      return false;
    }
  });
  return wd;
}

export { readFile };
