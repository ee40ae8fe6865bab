// The desktop program as a user meets it, on a virtual screen: the first frame already has
// the theme's background, the first drawn page is already in the configured language, a right
// click shows no engine menu, the theme chosen is the one the next start opens with, "Importar
// Builder" opens the native open dialog, and closing the window ends every process the program
// started. (Packages are sealed and opened by serve mode over the same home, so with its key.)
//
// Run under xvfb-run (ctest does): node --test tests/desktop/window.test.mjs

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  ARTIFACTS, BACKGROUND, TULVAR, alive, chooseInDialog, descendants, dialogOf, differingPixels, makeHome, pixel,
  screenshot, sleep, startProgram, startWindowManager, until, xdotool,
} from './window-harness.mjs';
import { startServe } from '../../frontend/tests/harness.mjs';
import { bridgeCall, edge, node, writePackage } from '../../frontend/tests/builder-helpers.mjs';

// The page's file inputs open the engine's own file chooser, titled in the system's language
// ("Select File" in C): any window of the program but its main one.
const OPEN_DIALOG = '.';

async function visible(window) {
  try {
    return (await xdotool('search', '--onlyvisible', '--name', '.')).split('\n').includes(window);
  } catch {
    return false;
  }
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);
const hex = (rgb) => '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');

// The first screenshot that can be taken of the window, at a point below the header, where
// the page's own background shows once it is drawn as well.
async function firstCapturedColour(program) {
  const window = await program.window();
  const colour = await until('a first screenshot of the window', async () => {
    try {
      return await pixel(window, 960, 600);
    } catch {
      return null;
    }
  }, 60);
  return { window, colour };
}

// Closes the window as a user does and waits for the program and everything it started.
async function closeAndExpectEverythingEnds(program, window) {
  const processes = descendants(program.pid);
  assert.ok(processes.length >= 2, `the program runs its web processes: ${processes}`);
  await xdotool('windowactivate', '--sync', window, 'key', 'alt+F4');
  const { code, signal } = await program.exited;
  assert.equal(code, 0, `exit status (signal ${signal}); stderr:\n${program.stderr}`);
  await until(`the end of every process (${processes})`, () => processes.every((pid) => !alive(pid)), 30);
}

describe('the desktop window', { skip: existsSync(TULVAR) ? false : `${TULVAR} is not built` }, () => {
  let wm;
  let home;
  before(async () => {
    wm = await startWindowManager();
    home = await makeHome({ language: 'pt' });
  });
  after(async () => {
    await wm?.stop();
    await home?.remove();
  });

  test('first start: dark from the first frame, the configured language at first paint, no engine menu', async () => {
    const program = await startProgram(home);
    try {
      const { window, colour } = await firstCapturedColour(program);
      assert.ok(near(colour, BACKGROUND.dark), `first captured colour ${hex(colour)}, expected ${hex(BACKGROUND.dark)}`);

      const frame = await program.firstFrame();
      assert.deepEqual({ language: frame.language, theme: frame.theme }, { language: 'pt', theme: 'dark' });

      // A right click on the header, where the page has no menu of its own: the screen stays
      // as it was (the engine's menu would be a window of its own over the page).
      await xdotool('mousemove', '--window', window, '700', '40');
      // The page has settled (the builder's tabs are drawn once the kept workspace is read):
      // two screenshots in a row are the same.
      const before = join(ARTIFACTS, 'window-before-right-click.png');
      const settled = join(ARTIFACTS, 'window-settled.png');
      await screenshot(window, before);
      await until('the page to settle', async () => {
        await sleep(300);
        await screenshot(window, settled);
        const same = (await differingPixels(before, settled)) === 0;
        if (!same) await screenshot(window, before);
        return same;
      }, 60);
      await xdotool('click', '3');
      await sleep(1000);
      const afterShot = await screenshot(window, join(ARTIFACTS, 'window-after-right-click.png'));
      const changed = await differingPixels(before, afterShot);
      assert.ok(changed < 100, `${changed} pixels changed after a right click (see ${afterShot})`);
      await xdotool('key', 'Escape');

      // The user switches to the light theme with the keyboard: the first stop of Tab is the
      // theme button. The window follows at once.
      await xdotool('windowactivate', '--sync', window);
      await xdotool('key', 'Tab', 'Return');
      await until('the light background', async () => near(await pixel(window, 960, 600), BACKGROUND.light), 30);

      await closeAndExpectEverythingEnds(program, window);
    } finally {
      await program.stop();
    }
  });

  test('next start: the chosen light theme from the first frame, still the configured language', async () => {
    const program = await startProgram(home);
    try {
      const { window, colour } = await firstCapturedColour(program);
      assert.ok(near(colour, BACKGROUND.light), `first captured colour ${hex(colour)}, expected ${hex(BACKGROUND.light)}`);
      const frame = await program.firstFrame();
      assert.deepEqual({ language: frame.language, theme: frame.theme }, { language: 'pt', theme: 'light' });
      await screenshot(window, join(ARTIFACTS, 'window-light.png'));
      await closeAndExpectEverythingEnds(program, window);
    } finally {
      await program.stop();
    }
  });

  test('"Importar Builder" opens the native open dialog and loads the package chosen in it', async () => {
    const chosenFlow = {
      name: 'Paquete elegido',
      nodes: [node('s', 'Start', { config: { payload: '{"elegido": 1}' } }), node('e', 'End')],
      edges: [edge('se', 's', 'e')],
    };
    const serve = await startServe({ home: home.home });
    const program = await startProgram(home);
    try {
      const folder = join(home.home, 'paquetes');
      await mkdir(folder, { recursive: true });
      const chosen = await writePackage(serve, folder, 'elegido.tulvar', chosenFlow);
      const window = await program.window();
      await program.firstFrame();
      // The keyboard's way to the toolbar: the theme button, the three main tabs, the project's
      // tab, "+" and the environment switch, the nine palette buttons, then Ejecutar,
      // Configuración, Terminal, Importar.
      await xdotool('windowactivate', '--sync', window);
      await xdotool('key', '--delay', '60', ...Array(20).fill('Tab'), 'Return');
      const dialog = await dialogOf(program.pid, OPEN_DIALOG);
      await chooseInDialog(dialog, chosen, { locationKey: 'ctrl+l' });
      await until('the open dialog to close', async () => !(await visible(dialog)), 30);

      // What the tab holds now leaves through "Exportar Builder", the next stop.
      const saved = join(folder, 'exportado.tulvar');
      await sleep(500);
      await xdotool('windowactivate', '--sync', window);
      await xdotool('key', '--delay', '60', 'Tab', 'Return');
      await chooseInDialog(await dialogOf(program.pid, 'Guardar archivo'), saved);
      await until(`the package at ${saved}`, () => existsSync(saved), 30);
      const doc = await until('the whole package', async () => {
        try {
          return await bridgeCall(serve, 'ImportBuilderSecure', (await readFile(saved)).toString('base64'));
        } catch {
          return null;
        }
      }, 10);
      assert.equal(doc.name, chosenFlow.name);
      assert.deepEqual(doc.nodes.map((n) => [n.id, n.type, n.config.payload]), [['s', 'Start', '{"elegido": 1}'], ['e', 'End', undefined]]);
      await closeAndExpectEverythingEnds(program, window);
    } finally {
      await program.stop();
      await serve.stopProcess();
    }
  });
});
