// The page in the desktop window's own engine (WebKitGTK), driven through WebKitWebDriver: the
// shell, the page's downloads through the native save dialog, no reload, the builder (a palette
// drag and a link, the node dialog, a run shown in the terminal and saved with "Descargar",
// "Exportar Builder" and "Importar Builder", a curl command pasted onto the canvas from the
// clipboard of another program), and no console error or policy violation in the
// whole session. (Under automation the engine hands file inputs to the session instead of
// opening its dialog, so the open dialog is checked in window.test.mjs.) The program is started by
// the driver with --automation; without it the window cannot be driven.
//
// Run under xvfb-run (ctest does): node --test tests/desktop/webdriver.test.mjs

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import {
  TULVAR, acceptDialog, chooseInDialog, consoleErrors, dialogOf, makeHome, sleep, startWebDriver, startWindowManager, until, xdotool,
} from './window-harness.mjs';
import { dictionaries } from '../../frontend/src/i18n/index.js';
import { DATA_SELECTORS, collectVisibleTexts, strayTexts } from '../../frontend/tests/language-walk.mjs';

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
  const press = (...keys) => ({
    type: 'key',
    id: 'keyboard',
    actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))],
  });
  const nodeIds = () => wd.execute("return [...document.querySelectorAll('#canvas .node')].map((n) => n.dataset.id)");
  const drawnEdges = () => wd.execute(`return [...document.querySelectorAll('#connections .edge-path:not(.preview)')]
    .map((p) => ({ from: p.dataset.from, to: p.dataset.to, fromPort: p.dataset.fromPort, toPort: p.dataset.toPort }))`);
  // The screen's own pointer (X input, as a user's): the driver's pointer makes no palette drag and
  // no double click in this engine. Points are in the main window, found once before any drag
  // (the engine's drag leaves a window of its own under the same name).
  let main = null;
  const mainWindow = async () => {
    main ??= (await xdotool('search', '--onlyvisible', '--pid', String(wd.programPid()), '--name', '^Tulvar$')).split('\n')[0];
    return main;
  };
  const centreOf = (css) => wd.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2]`, css);
  const moveTo = async (window, [x, y]) => xdotool('mousemove', '--window', window, String(Math.round(x)), String(Math.round(y)));
  // Presses at the centre of `from`, moves in steps and releases at the centre of `to` plus (dx, dy).
  const dragOnScreen = async (from, to, [dx, dy] = [0, 0]) => {
    const window = await mainWindow();
    const a = await centreOf(from);
    const b = await centreOf(to);
    await moveTo(window, a);
    await xdotool('mousedown', '1');
    for (let i = 1; i <= 12; i++) {
      await moveTo(window, [a[0] + (b[0] + dx - a[0]) * i / 12, a[1] + (b[1] + dy - a[1]) * i / 12]);
      await sleep(40);
    }
    // The engine's drag answers each move in turn: the release waits until it has seen the last.
    await sleep(400);
    await xdotool('mouseup', '1');
  };
  const doubleClickOnScreen = async (css) => {
    await moveTo(await mainWindow(), await centreOf(css));
    await xdotool('click', '--repeat', '2', '--delay', '80', '1');
  };
  const dialogOpen = () => wd.execute("return document.getElementById('node-modal-backdrop')?.classList.contains('open')");
  // What the canvas shows, without ids: node titles and kinds, and the edges between titles.
  const canvasShape = () => wd.execute(`
    const title = (id) => document.querySelector('#canvas .node[data-id="' + id + '"] .node-title').textContent;
    return {
      nodes: [...document.querySelectorAll('#canvas .node')].map((n) => n.querySelector('.node-title').textContent + ' ' +
        n.querySelector('.node-type-label').textContent).sort(),
      edges: [...document.querySelectorAll('#connections .edge-path:not(.preview)')]
        .map((p) => title(p.dataset.from) + ' -> ' + title(p.dataset.to)).sort(),
    };`);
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

  // The language walk of the page tests, in this engine: the three views, the node dialog and a
  // confirmation, in the configured English and then in Portuguese chosen in the configuration view.
  test('every view and dialog speaks the chosen language', async () => {
    const look = async (selector) => wd.execute(`return (${collectVisibleTexts.toString()})(arguments[0])`,
      { selector, dataSelectors: DATA_SELECTORS });
    const showView = async (view) => wd.click(await wd.find(`.app-main-tab[data-view="${view}"]`));
    const chooseLanguage = async (code) => {
      await showView('configuration');
      // The view is a chunk of its own, mounted once it has arrived.
      await until('the configuration view', () => wd.execute("return document.getElementById('config-language') !== null"), 30);
      await wd.execute(`const select = document.getElementById('config-language');
        select.value = arguments[0];
        select.dispatchEvent(new Event('change', { bubbles: true }));`, code);
      await until(`the page in ${code}`, async () => (await wd.execute('return document.documentElement.lang')) === code, 30);
    };
    for (const language of ['en', 'pt']) {
      await chooseLanguage(language);
      const found = [...await look('header'), ...await look('#view-configuration')];
      await showView('api');
      await until('the request tree', () => wd.execute("return document.querySelector('.api-tree-item') !== null"), 30);
      found.push(...await look('#view-api'));
      await showView('builder');
      found.push(...await look('#view-builder'));
      await wd.execute("document.querySelector('#canvas .node.start').focus()");
      await wd.actions([press('\uE007')]);
      await until('the node dialog', dialogOpen, 30);
      found.push(...await look('#node-modal-backdrop'));
      await wd.click(await wd.find('#node-modal-cancel'));
      await until('the dialog to close', async () => !(await dialogOpen()), 30);
      await wd.click(await wd.find('.tab.active .tab-close'));
      await until('the confirmation', () => wd.execute("return document.getElementById('dialog-backdrop')?.classList.contains('open')"), 30);
      found.push(...await look('#dialog-backdrop'));
      await wd.click(await wd.find('#dialog-cancel'));
      assert.ok(found.length > 100, `only ${found.length} texts seen in ${language}`);
      assert.deepEqual(strayTexts(found, dictionaries[language], ['Start', 'End', 'EndPoint', 'Parallel', 'EndParallel', 'Transform',
        'Router', 'ForNode', 'EndForNode', 'WritePython', 'Calc Python']), [], language);
    }
    await chooseLanguage('en');
    await showView('builder');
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
    const dialog = await dialogOf(wd.programPid(), 'Guardar archivo');
    await chooseInDialog(dialog, target);
    await until(`the file at ${target}`, () => existsSync(target), 30);
    await until('the whole file', async () => (await readFile(target, 'utf8')) === text, 10);
    // Nowhere else: not in the home folder under the suggested name.
    assert.deepEqual(await filesNamed(home.home, 'respuesta.json'), []);
  });

  test('a cancelled save dialog writes nothing anywhere', async () => {
    const name = `cancelada-${process.pid}.txt`;
    await wd.execute(DOWNLOAD_SCRIPT, name, 'no debe quedar', 'text/plain');
    const dialog = await dialogOf(wd.programPid(), 'Guardar archivo');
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

  // The builder, as a user drives it in this engine: the pointer for the canvas, clicks and keys
  // for the dialogs, the native save dialog for the files the page writes. These tests follow on
  // from one another in the first tab.

  // The engine ends a palette drag without the release of the press that began it; the first
  // press after a drop must still be a press: here a link, and after a second drop, a click.
  test('dragging a node from the palette, then the first press links; after another drop the first click selects', async () => {
    await mainWindow();
    const dropOnCanvas = async (kind, offset) => {
      const before = await nodeIds();
      await dragOnScreen(`.node-button[data-node-type="${kind}"]`, '#canvas-container', offset);
      const added = (await nodeIds()).filter((id) => !before.includes(id));
      assert.equal(added.length, 1, `one ${kind} dropped`);
      assert.equal(await wd.execute(`return document.querySelector('#canvas .node[data-id="${added[0]}"] .node-type-label').textContent`), kind);
      return added[0];
    };
    const selected = () => wd.execute("return [...document.querySelectorAll('#canvas .node.selected')].map((n) => n.dataset.id)");

    const dropped = await dropOnCanvas('EndPoint', [0, 120]);
    await dragOnScreen('#canvas .node.start .port-right', `#canvas .node[data-id="${dropped}"] .port-left`);
    const startId = await wd.execute("return document.querySelector('#canvas .node.start').dataset.id");
    assert.deepEqual(await drawnEdges(), [{ from: startId, to: dropped, fromPort: 'right', toPort: 'left' }]);

    const transform = await dropOnCanvas('Transform', [250, -150]);
    await moveTo(await mainWindow(), await centreOf(`#canvas .node[data-id="${transform}"] .node-title`));
    await xdotool('click', '1');
    await until('the dropped node selected', async () => (await selected()).join() === transform, 10);
    // Delete takes it away again: the tests that follow work on Start and the EndPoint alone.
    await wd.actions([press('\uE017')]);
    await until('the dropped node deleted', async () => !(await nodeIds()).includes(transform), 10);
    assert.deepEqual(await drawnEdges(), [{ from: startId, to: dropped, fromPort: 'right', toPort: 'left' }]);
  });

  test('the node dialog: open, rename, save, open again', async () => {
    await doubleClickOnScreen('#canvas .node.start .node-title');
    await until('the node dialog', () => wd.execute("return document.getElementById('node-modal-backdrop')?.classList.contains('open')"), 30);
    const name = await wd.find('#node-modal-name');
    await wd.clear(name);
    await wd.sendKeys(name, 'Inicio renombrado');
    await wd.click(await wd.find('#node-modal-save'));
    await until('the dialog to close', async () => !(await dialogOpen()), 30);
    assert.equal(await wd.execute("return document.querySelector('#canvas .node.start .node-title').textContent"), 'Inicio renombrado');

    // Again from the keyboard: Enter on the focused node opens it with the saved name.
    await wd.execute("document.querySelector('#canvas .node.start').focus()");
    await wd.actions([press('\uE007')]);
    await until('the node dialog again', dialogOpen, 30);
    assert.equal(await wd.execute("return document.getElementById('node-modal-name').value"), 'Inicio renombrado');
    await wd.click(await wd.find('#node-modal-cancel'));
    await until('the dialog to close', async () => !(await dialogOpen()), 30);
  });

  test('"Ejecutar" shows the result in the terminal and "Descargar" saves it under the name given', async () => {
    await wd.click(await wd.find('#btn-run'));
    await until('the terminal', () => wd.execute("return document.getElementById('terminal-modal-backdrop')?.classList.contains('open')"), 120);
    const shown = await wd.execute(`return {
      status: document.querySelector('#terminal-status .terminal-status-text').textContent,
      text: document.querySelector('#terminal-editor .CodeMirror').CodeMirror.getValue(),
    }`);
    // The flow so far ends at the EndPoint, which leads nowhere: the backend's answer says so.
    assert.equal(shown.status, 'error', shown.text);
    assert.match(shown.text, /no se encontró edge de salida/);

    await wd.click(await wd.find('#terminal-download'));
    const field = await wd.find('#download-filename');
    await wd.clear(field);
    await wd.sendKeys(field, 'Mi Respuesta!!');
    await wd.click(await wd.find('#download-modal-confirm'));
    // The dialog proposes the page's name in its folder; the user accepts it.
    await acceptDialog(await dialogOf(wd.programPid(), 'Guardar archivo'));
    const [saved] = await until('the saved answer', async () => {
      const found = await filesNamed(home.home, 'mi-respuesta.txt');
      return found.length ? found : null;
    }, 30);
    await until('the whole answer', async () => (await readFile(saved, 'utf8')) === shown.text, 10);
    await wd.click(await wd.find('#terminal-modal-close'));
  });

  test('"Exportar Builder" writes the package where the user chose and "Importar Builder" opens it', async () => {
    const exported = await canvasShape();
    const target = join(home.home, 'elegido', 'flujo.tulvar');
    await wd.click(await wd.find('#btn-export'));
    await chooseInDialog(await dialogOf(wd.programPid(), 'Guardar archivo'), target);
    await until(`the package at ${target}`, () => existsSync(target), 30);

    // A new tab holds only its Start and End; the package brings the exported flow into it.
    await wd.click(await wd.find('#add-tab'));
    await until('the new tab', async () => (await canvasShape()).nodes.length === 2, 30);
    // Under automation the file input takes the file from the session.
    await wd.sendKeys(await wd.find('#json-file-input'), target);
    await until('the imported flow', async () => (await canvasShape()).nodes.length === exported.nodes.length, 30);
    assert.deepEqual(await canvasShape(), exported);
  });

  test('a curl command copied elsewhere and pasted with Ctrl+V over the canvas becomes an EndPoint at the pointer', async () => {
    // Another program owns the clipboard, as the terminal or browser the command was copied from.
    const owner = spawn('xclip', ['-selection', 'clipboard', '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'] });
    owner.stdin.end("curl 'http://127.0.0.1:9/nodes?x=1' -H 'Accept: text/plain' --data-binary 'raw body'");
    try {
      const window = await mainWindow();
      const before = await nodeIds();
      const box = await wd.execute("const r = document.querySelector('#canvas-container').getBoundingClientRect(); return [r.x, r.y]");
      const pointer = [box[0] + 420, box[1] + 260];
      await moveTo(window, pointer);
      await xdotool('click', '1');
      await xdotool('windowactivate', '--sync', window, 'key', 'ctrl+v');
      const [added] = await until('the pasted node', async () => {
        const now = (await nodeIds()).filter((id) => !before.includes(id));
        return now.length ? now : null;
      }, 30);
      const shown = await wd.execute(`const n = document.querySelector('#canvas .node[data-id="' + arguments[0] + '"]');
        const r = n.getBoundingClientRect();
        return { title: n.querySelector('.node-title').textContent, kind: n.querySelector('.node-type-label').textContent, x: r.x, y: r.y }`, added);
      assert.deepEqual([shown.title, shown.kind], ['POST /nodes', 'EndPoint']);
      assert.ok(Math.abs(shown.x - (pointer[0] - 60)) <= 3 && Math.abs(shown.y - (pointer[1] - 20)) <= 3,
        `placed at ${shown.x},${shown.y} for a pointer at ${pointer}`);
      assert.equal((await nodeIds()).length, before.length + 1, 'one node added');

      // Deleted again, with the node selected by a click.
      await moveTo(window, await centreOf(`#canvas .node[data-id="${added}"] .node-title`));
      await xdotool('click', '1');
      await wd.actions([press('\uE017')]);
      await until('the pasted node deleted', async () => !(await nodeIds()).includes(added), 10);
    } finally {
      owner.kill();
    }
  });

  test('no console error and no content-policy violation in the whole session', () => {
    assert.deepEqual(wd.consoleErrors(), []);
  });
});

// The lines this engine writes for the page's console, as captured from it: the session's last
// check must see every kind of error, also those printed after their source position.
test('console lines that count as errors', () => {
  const lines = [
    ['CONSOLE ERROR probe', true],
    ['CONSOLE SECURITY ERROR Refused to load http://127.0.0.1:9/x.png because it does not appear in the img-src directive', true],
    ['tulvar://app/assets/main.js:2:35: CONSOLE JS ERROR TypeError: undefined is not an object', true],
    ['CONSOLE JS ERROR Unhandled Promise Rejection: Error: rejected', true],
    ['CONSOLE LOG ERROR is only a word here', false],
    ['CONSOLE WARN Error en la ejecución del proyecto', false],
    ['2026/12/16 17:19:21 página dibujada en 7859 ms (idioma en, tema dark)', false],
  ];
  assert.deepEqual(consoleErrors(lines.map(([line]) => line).join('\n')), lines.filter(([, error]) => error).map(([line]) => line));
});
