// The desktop program as a user meets it, on a virtual screen: the first frame already has
// the theme's background, the first drawn page is already in the configured language, a right
// click shows no engine menu, the theme chosen is the one the next start opens with, and
// closing the window ends every process the program started.
//
// Run under xvfb-run (ctest does): node --test tests/desktop/window.test.mjs

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  ARTIFACTS, BACKGROUND, TULVAR, alive, descendants, differingPixels, makeHome, pixel, screenshot, sleep,
  startProgram, startWindowManager, until, xdotool,
} from './window-harness.mjs';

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
      await sleep(500);
      const before = await screenshot(window, join(ARTIFACTS, 'window-before-right-click.png'));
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
});
