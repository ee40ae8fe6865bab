// The page in the desktop window's own engine (WebKitGTK), driven through WebKitWebDriver: the
// shell, the page's downloads through the native save dialog, no reload, and no console error
// or policy violation. (Under automation the engine hands file inputs to the session instead of
// opening its dialog, so the open dialog is checked in window.test.mjs.) The program is started by
// the driver with --automation; without it the window cannot be driven.
//
// Checks that need views still being built are written against the page's DOM contract and
// skipped with the view they need.
//
// Run under xvfb-run (ctest does): node --test tests/desktop/webdriver.test.mjs

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import {
  TULVAR, makeHome, sleep, startWebDriver, startWindowManager, until, xdotool,
} from './window-harness.mjs';

// The visible windows of the program other than its main window: its dialogs.
async function dialogOf(wd, title) {
  return until(`the dialog "${title}"`, async () => {
    try {
      const ids = (await xdotool('search', '--onlyvisible', '--pid', String(wd.programPid()), '--name', title)).split('\n');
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
async function chooseInDialog(dialog, path, { locationKey } = {}) {
  await xdotool('windowactivate', '--sync', dialog);
  if (locationKey) await xdotool('key', '--clearmodifiers', locationKey);
  await xdotool('key', '--clearmodifiers', 'ctrl+a');
  await xdotool('type', '--delay', '10', path);
  await sleep(300);
  await xdotool('key', '--clearmodifiers', 'Return');
}

// What a view does when it saves generated text: an <a download> of a blob, clicked.
const DOWNLOAD_SCRIPT = `
  const [name, text, type] = arguments;
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
`;

async function filesNamed(root, name) {
  const found = [];
  const walk = async (dir, depth) => {
    let entries = [];
    try {
      entries = await readdir(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      if (e.name === name) found.push(join(dir, e.name));
      if (e.isDirectory() && depth < 6) await walk(join(dir, e.name), depth + 1);
    }
  };
  await walk(root, 0);
  return found;
}

describe('the page in the window engine', { skip: existsSync(TULVAR) ? false : `${TULVAR} is not built` }, () => {
  let wm;
  let home;
  let wd;
  before(async () => {
    wm = await startWindowManager();
    home = await makeHome({ language: 'en' });
    wd = await startWebDriver(home);
  });
  after(async () => {
    await wd?.close();
    await wm?.stop();
    await home?.remove();
  });

  test('the shell: configured language, theme button, main tabs', async () => {
    assert.equal(await wd.execute('return document.documentElement.lang'), 'en');
    const api = await wd.find('.app-main-tab[data-view="api"]');
    assert.equal(await wd.text(api), 'API Client');

    const toggle = await wd.find('#theme-toggle');
    const before = await wd.execute("return document.documentElement.getAttribute('data-theme')");
    await wd.click(toggle);
    const toggled = await wd.execute("return document.documentElement.getAttribute('data-theme')");
    assert.notEqual(toggled, before);
    assert.equal(await wd.execute("return localStorage.getItem('tulvar-theme')"), toggled);
    await wd.click(toggle);

    const shown = () => wd.execute(`return ['view-builder', 'view-api', 'view-configuration']
      .filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none')`);
    await wd.click(api);
    assert.deepEqual(await shown(), ['view-api']);
    await wd.click(await wd.find('.app-main-tab[data-view="configuration"]'));
    assert.deepEqual(await shown(), ['view-configuration']);
    await wd.click(await wd.find('.app-main-tab[data-view="builder"]'));
    assert.deepEqual(await shown(), ['view-builder']);
  });

  test('nothing reloads the page: keys, the page itself, history', async () => {
    await wd.execute('window.keptAcrossReload = 42');
    // F5, Ctrl+R and Ctrl+Shift+R as a user presses them, then the page's own attempts.
    const F5 = '\uE031';
    const CONTROL = '\uE009';
    const SHIFT = '\uE008';
    const press = (...keys) => ({
      type: 'key',
      id: 'keyboard',
      actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))],
    });
    await wd.actions([press(F5)]);
    await wd.actions([press(CONTROL, 'r')]);
    await wd.actions([press(CONTROL, SHIFT, 'r')]);
    await wd.execute('location.reload(); history.go(0);');
    await sleep(1500);
    assert.equal(await wd.execute('return window.keptAcrossReload'), 42);
  });

  test('a download opens the save dialog with the suggested name and writes where the user chose', async () => {
    const target = join(home.home, 'elegido', 'mi-respuesta.json');
    await mkdir(join(home.home, 'elegido'), { recursive: true });
    const text = '{"saludo": "hola, ñandú"}';
    await wd.execute(DOWNLOAD_SCRIPT, 'respuesta.json', text, 'application/json');
    const dialog = await dialogOf(wd, 'Guardar archivo');
    await chooseInDialog(dialog, target);
    await until(`the file at ${target}`, () => existsSync(target), 30);
    await until('the whole file', async () => (await readFile(target, 'utf8')) === text, 10);
    // Nowhere else: not in the home folder under the suggested name.
    assert.deepEqual(await filesNamed(home.home, 'respuesta.json'), []);
  });

  test('a cancelled save dialog writes nothing anywhere', async () => {
    const name = `cancelada-${process.pid}.txt`;
    await wd.execute(DOWNLOAD_SCRIPT, name, 'no debe quedar', 'text/plain');
    const dialog = await dialogOf(wd, 'Guardar archivo');
    await xdotool('windowactivate', '--sync', dialog);
    await xdotool('key', '--clearmodifiers', 'Escape');
    await until('the dialog to close', async () => {
      try {
        await xdotool('search', '--onlyvisible', '--name', 'Guardar archivo');
        return false;
      } catch {
        return true;
      }
    }, 30);
    await sleep(1000);
    assert.deepEqual([...await filesNamed(home.home, name), ...await filesNamed('/tmp', name)], []);
  });

  test('dragging a node from the palette and linking two nodes', { skip: 'needs the canvas' }, async () => {
    const item = await wd.find('#node-palette [data-node-type="EndPoint"]');
    const canvas = await wd.find('#canvas-container');
    await wd.actions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: item, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: canvas, x: 0, y: 0, duration: 200 }, { type: 'pointerUp', button: 0 },
      ],
    }]);
    assert.equal((await wd.findAll('#canvas-container .node[data-node-type="EndPoint"]')).length, 1);
    const start = await wd.find('#canvas-container .node[data-node-type="Start"] [data-port="right"]');
    const endpoint = await wd.find('#canvas-container .node[data-node-type="EndPoint"] [data-port="left"]');
    await wd.actions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: start, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: endpoint, x: 0, y: 0, duration: 200 }, { type: 'pointerUp', button: 0 },
      ],
    }]);
    assert.equal((await wd.findAll('#canvas-container .edge-path')).length, 1);
  });

  test('the node dialog: open, change the name, save, open again', { skip: 'needs the node dialog' }, async () => {
    const node = await wd.find('#canvas-container .node[data-node-type="Start"]');
    await wd.actions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: node, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
    }]);
    const name = await wd.find('#node-modal-name');
    await wd.sendKeys(name, ' renombrado');
    await wd.click(await wd.find('#node-modal-save'));
    await wd.click(node);
    assert.match(await wd.execute("return document.getElementById('node-modal-name').value"), /renombrado$/);
  });

  test('a run shows its result in the terminal, and "Descargar" saves it', { skip: 'needs the terminal' }, async () => {
    await wd.click(await wd.find('#btn-run'));
    await until('the terminal', () => wd.execute("return !document.getElementById('terminal-modal-backdrop').hidden"));
    await wd.click(await wd.find('#terminal-download'));
    const field = await wd.find('#download-filename');
    await wd.sendKeys(field, '\uE009a\uE009Mi Respuesta!!');
    await wd.click(await wd.find('#download-modal-confirm'));
    const target = join(home.home, 'mi-respuesta.json');
    const dialog = await dialogOf(wd, 'Guardar archivo');
    await chooseInDialog(dialog, target);
    await until(`the file at ${target}`, () => existsSync(target), 30);
  });

  test('"Exportar Builder" saves a package and "Importar Builder" opens it again', { skip: 'needs export and import' }, async () => {
    const target = join(home.home, 'flujo.tulvar');
    await wd.click(await wd.find('#btn-export'));
    await chooseInDialog(await dialogOf(wd, 'Guardar archivo'), target);
    await until(`the package at ${target}`, () => existsSync(target), 30);
    // Under automation the file input takes the file from the session.
    await wd.sendKeys(await wd.find('#json-file-input'), target);
    await until('the imported tab', async () => (await wd.findAll('#tabs-bar [data-tab]')).length === 2);
  });

  test('no console error and no content-policy violation in the whole session', () => {
    assert.deepEqual(wd.consoleErrors(), []);
  });
});
