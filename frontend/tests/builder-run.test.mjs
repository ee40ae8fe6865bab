// Running a tab's flow from "Ejecutar" in Chromium against serve mode: the terminal with the
// formatted answer or the plain error, results that arrive while another tab is current, and the
// terminal's Validar / Formatear / Descargar.

import { before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pageSuite } from './harness.mjs';
import { closeTerminal, edge, loadFlow, node, terminalText } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 180_000 };

function startEnd(name, payload) {
  return {
    name,
    nodes: [node('s', 'Start', { config: { payload } }), node('e', 'End')],
    edges: [edge('se', 's', 'e')],
  };
}

function endpointFlow(name, url, body = { mode: 'none' }) {
  return {
    name,
    nodes: [
      node('s', 'Start', { config: { payload: '{"user":"ana"}' } }),
      node('call', 'EndPoint', { config: { method: 'POST', url, params: [], headers: [], auth: { type: 'none' }, body } }),
      node('t', 'Transform', { config: { mappings: [
        { sourceNodeId: 'call', input: 'body', output: 'sent' },
        { sourceNodeId: 's', input: 'user', output: 'user' },
      ] } }),
      node('e', 'End'),
    ],
    edges: [edge('1', 's', 'call'), edge('2', 'call', 't'), edge('3', 't', 'e')],
  };
}

const status = (page) => page.evaluate(() => ({
  text: document.querySelector('#terminal-status').textContent,
  className: document.querySelector('#terminal-status').className,
}));

async function run(page) {
  await page.click('#btn-run');
  await page.waitForSelector('#terminal-modal-backdrop.open');
}

describe('running a flow', TIMEOUT, () => {
  const suite = pageSuite({
    language: 'es',
    target: (req, res, body) => {
      const answer = () => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ method: req.method, url: req.url, body }));
      };
      if (req.url === '/slow') setTimeout(answer, 1500);
      else answer();
    },
  });
  let session;
  let scratch;
  let target;
  before(async () => {
    ({ session, scratch, target } = suite);
  });
  beforeEach(async () => {
    await session.reload();
    await session.page.waitForSelector('.tab.active');
  });

  test('before any run the terminal invites to run', async () => {
    const { page } = session;
    await page.click('#btn-terminal');
    await page.waitForSelector('#terminal-modal-backdrop.open');
    assert.equal(await page.textContent('#terminal-title'), 'Terminal - Proyecto 1');
    assert.deepEqual(await status(page), { text: 'Sin ejecutar aún', className: 'terminal-status' });
    assert.equal((await terminalText(page)).text, 'Ejecuta el proyecto haciendo clic en "Ejecutar" para ver la respuesta aquí.');
    // A click on the backdrop closes it, as does the close button.
    await page.mouse.click(3, 3);
    await page.waitForSelector('#terminal-modal-backdrop', { state: 'hidden' });
  });

  test('a run opens the terminal with the formatted answer and marks the tab for 3 seconds', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, endpointFlow('Eco', `${target.url}/echo`, { mode: 'json', json: '{"user": "ana"}' }));
    const before = target.requests.length;
    await run(page);
    assert.equal(target.requests.length, before + 1);
    assert.equal(target.requests.at(-1).method, 'POST');

    const { text, mode } = await terminalText(page);
    const value = JSON.parse(text);
    assert.equal(text, JSON.stringify(value, null, 2), 'indented by two spaces');
    assert.equal(mode, 'application/json');
    assert.deepEqual(value, { sent: target.requests.at(-1).body, user: 'ana' });
    assert.equal(await page.textContent('#terminal-title'), 'Terminal - Eco');
    assert.deepEqual(await status(page), { text: 'success', className: 'terminal-status success' });
    assert.equal(await page.getAttribute('#btn-terminal', 'class'), 'btn', 'a result seen at once does not pulse');
    assert.ok(session.console.some((m) => m.text === 'Proyecto ejecutado correctamente'));

    assert.match(await page.getAttribute('.tab.active', 'class'), /\bsuccess\b/);
    await page.waitForFunction(() => !document.querySelector('.tab.active').classList.contains('success'), null, { timeout: 6000 });
    await closeTerminal(page);
  });

  test('a failing run shows "error" and the plain error text', async () => {
    const { page } = session;
    // The EndPoint is the last node that runs, so its error is the run's.
    await loadFlow(session, scratch.dir, {
      name: 'Roto',
      nodes: [node('s', 'Start'), node('call', 'EndPoint', { config: { method: 'GET', url: '' } }), node('e', 'End')],
      edges: [edge('1', 's', 'call'), edge('2', 'call', 'e')],
    });
    await run(page);
    assert.deepEqual(await status(page), { text: 'error', className: 'terminal-status error' });
    assert.deepEqual(await terminalText(page), { text: 'URL cannot be empty', mode: 'text/plain' });
    assert.match(await page.getAttribute('.tab.active', 'class'), /\berror\b/);
    await closeTerminal(page);
  });

  test('a result that arrives while another tab is current waits for that tab, with the terminal button pulsing', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, endpointFlow('Lento', `${target.url}/slow`));
    await page.click('#btn-run');
    assert.match(await page.getAttribute('.tab.active', 'class'), /\bloading\b/);
    await page.click('#add-tab');
    const slowTab = '.tab:has(.tab-label:text-is("Lento"))';
    await page.waitForSelector(`${slowTab}.success`, { timeout: 10_000 });
    assert.doesNotMatch(await page.getAttribute(slowTab, 'class'), /\bloading\b/);
    assert.equal(await page.isVisible('#terminal-modal-backdrop'), false);
    assert.equal(await page.$eval('#btn-terminal', (b) => b.classList.contains('btn-terminal-alert')), false);

    await page.click(slowTab);
    const pulse = await page.$eval('#btn-terminal', (b) => ({
      alert: b.classList.contains('btn-terminal-alert'),
      animation: getComputedStyle(b).animationName,
      duration: getComputedStyle(b).animationDuration,
      iterations: getComputedStyle(b).animationIterationCount,
    }));
    assert.deepEqual(pulse, { alert: true, animation: 'terminal-pulse', duration: '1.4s', iterations: 'infinite' });
    // Away and back: still unseen.
    await page.click('.tab:has(.tab-label:text-is("Proyecto 2"))');
    assert.equal(await page.$eval('#btn-terminal', (b) => b.classList.contains('btn-terminal-alert')), false);
    await page.click(slowTab);
    assert.equal(await page.$eval('#btn-terminal', (b) => b.classList.contains('btn-terminal-alert')), true);

    await page.click('#btn-terminal');
    await page.waitForSelector('#terminal-modal-backdrop.open');
    assert.equal(await page.textContent('#terminal-title'), 'Terminal - Lento');
    assert.equal(JSON.parse((await terminalText(page)).text).user, 'ana');
    assert.equal(await page.$eval('#btn-terminal', (b) => b.classList.contains('btn-terminal-alert')), false);
    await closeTerminal(page);
    // The other tab has no result of its own.
    await page.click('.tab:has(.tab-label:text-is("Proyecto 2"))');
    await page.click('#btn-terminal');
    assert.deepEqual(await status(page), { text: 'Sin ejecutar aún', className: 'terminal-status' });
    await closeTerminal(page);
  });

  test('a run whose tab was closed meanwhile is stopped and leaves no trace on the other tabs', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, endpointFlow('Cerrada', `${target.url}/slow`));
    await page.click('#add-tab');
    await page.click('.tab:has(.tab-label:text-is("Cerrada"))');
    const finished = () => session.console.filter((m) => m.text === 'Error en la ejecución del proyecto').length;
    const before = finished();
    await page.click('#btn-run');
    await page.click('.tab:has(.tab-label:text-is("Cerrada")) .tab-close');
    await page.click('#dialog-confirm');
    // The run ends as cancelled (it says so on the console); nothing shows it.
    while (finished() === before) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.match(session.console.findLast((m) => m.text.startsWith('Error RunFlow:')).text, /ejecución cancelada/);
    assert.deepEqual(await page.$$eval('.tab', (tabs) => tabs.map((tab) => tab.className)), ['tab active']);
    assert.equal(await page.isVisible('#terminal-modal-backdrop'), false);
    assert.equal(await page.getAttribute('#btn-terminal', 'class'), 'btn');
  });

  test('terminal controls and downloads follow the kind of the text', async () => {
    const { page } = session;
    const cases = [
      { payload: '{"b":[1,2],"a":"x"}', shown: '{\n  "b": [\n    1,\n    2\n  ],\n  "a": "x"\n}', mode: 'application/json',
        validate: ['✓ JSON válido', 'ok'], format: ['✓ JSON formateado', 'ok'], file: 'mi-respuesta.json', type: 'application/json' },
      { payload: '<a><b>1</b></a>', shown: '<a>\n<b>1</b>\n</a>', mode: 'application/xml',
        validate: ['✓ XML válido', 'ok'], format: ['✓ XML formateado', 'ok'], file: 'mi-respuesta.xml' },
      { payload: 'hola mundo', shown: 'hola mundo', mode: 'text/plain',
        validate: ['Solo se valida JSON/XML', ''], format: ['Solo se formatea JSON/XML', ''], file: 'mi-respuesta.txt' },
      // Looks like JSON but is not: shown unchanged; validation names the parser's complaint.
      { payload: '{"a": }', shown: '{"a": }', mode: 'application/json',
        validate: [/^✗ JSON inválido: .+/, 'err'], format: [/^✗ Error al formatear: .+/, 'err'], file: 'mi-respuesta.json' },
      { payload: '', shown: '', mode: 'text/plain',
        validate: ['Solo se valida JSON/XML', ''], format: ['Solo se formatea JSON/XML', ''], file: 'mi-respuesta.txt' },
    ];
    for (const [i, c] of cases.entries()) {
      await loadFlow(session, scratch.dir, startEnd(`Caso ${i}`, c.payload), `caso-${i}.tulvar`);
      await run(page);
      assert.deepEqual(await terminalText(page), { text: c.shown, mode: c.mode }, c.payload);
      for (const [button, [message, tone]] of [['#terminal-validate', c.validate], ['#terminal-format', c.format]]) {
        await page.click(button);
        const said = await page.$eval('#terminal-message', (m) => ({ text: m.textContent, className: m.className }));
        if (message instanceof RegExp) assert.match(said.text, message, `${c.payload} ${button}`);
        else assert.equal(said.text, message, `${c.payload} ${button}`);
        assert.equal(said.className, tone ? `terminal-message ${tone}` : 'terminal-message', `${c.payload} ${button}`);
      }

      await page.click('#terminal-download');
      await page.waitForSelector('#download-modal-backdrop.open');
      assert.equal(await page.inputValue('#download-filename'), 'respuesta');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'download-filename');
      await page.fill('#download-filename', '  Mi Respuesta!! ');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-modal-confirm')]);
      assert.equal(download.suggestedFilename(), c.file, c.payload);
      assert.equal(await readFile(await download.path(), 'utf8'), (await terminalText(page)).text);
      await page.waitForSelector('#download-modal-backdrop', { state: 'hidden' });
      await closeTerminal(page);
    }
  });

  test('the download dialog: an empty name saves as "respuesta", Cancelar and its backdrop close it', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, startEnd('Nombre', '[1]'), 'nombre.tulvar');
    await run(page);
    await page.click('#terminal-download');
    await page.fill('#download-filename', '   ');
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(download.suggestedFilename(), 'respuesta.json');
    for (const close of [() => page.click('#download-modal-cancel'), () => page.mouse.click(3, 3)]) {
      await page.click('#terminal-download');
      await page.waitForSelector('#download-modal-backdrop.open');
      await close();
      await page.waitForSelector('#download-modal-backdrop', { state: 'hidden' });
      assert.equal(await page.isVisible('#terminal-modal-backdrop'), true, 'the terminal stays open');
    }
    await closeTerminal(page);
  });

  test('a flow built by hand runs from "Ejecutar"', async () => {
    const { page } = session;
    // x, y inside the canvas container.
    const dropAt = (type, x, y) => page.dragAndDrop(`[data-node-type="${type}"]`, '#canvas-container', { targetPosition: { x, y } });
    const link = async (fromId, toId) => {
      await page.locator(`.node[data-id="${fromId}"] .port-right`).hover();
      await page.mouse.down();
      await page.locator(`.node[data-id="${toId}"] .port-left`).hover();
      await page.mouse.up();
    };
    // Right of the new tab's Start and End (both at x 30), one above the other, all in view.
    await dropAt('EndPoint', 380, 200);
    await dropAt('Transform', 380, 320);
    const idOf = (type) => page.$eval(`.node.node-type-${type.toLowerCase()}`, (n) => n.dataset.id);
    const [start, end, call, transform] = [await idOf('Start'), await idOf('End'), await idOf('EndPoint'), await idOf('Transform')];
    await link(start, call);
    await link(call, transform);
    await link(transform, end);
    // The node dialogs (double click) set the Start payload, the EndPoint's URL and the mappings.
    await page.dblclick(`.node[data-id="${start}"] .node-header`);
    await page.locator('#payload-section .CodeMirror').click();
    await page.keyboard.type('{"user":"ana"}');
    await page.click('#node-modal-save');
    await page.dblclick(`.node[data-id="${call}"] .node-header`);
    await page.fill('#ep-url', `${target.url}/echo`);
    await page.click('#node-modal-save');
    await page.dblclick(`.node[data-id="${transform}"] .node-header`);
    for (const [source, input, output] of [[call, '.', 'echo'], [start, 'user', 'user']]) {
      await page.click('#transform-section button:has-text("+ Agregar mapeo")');
      const row = page.locator('#transform-section tr:has(select)').last();
      await row.locator('select').selectOption(source);
      await row.locator('input[placeholder="Start.response.foo"]').fill(input);
      await row.locator('input[placeholder="target.foo"]').fill(output);
    }
    await page.click('#node-modal-save');
    await run(page);
    assert.deepEqual(await status(page), { text: 'success', className: 'terminal-status success' });
    const { text, mode } = await terminalText(page);
    assert.equal(mode, 'application/json');
    const value = JSON.parse(text);
    assert.equal(text, JSON.stringify(value, null, 2));
    // With no body of its own, the EndPoint sends the text its predecessor produced, GET or not.
    assert.deepEqual(value, { echo: { method: 'GET', url: '/echo', body: '{"user":"ana"}' }, user: 'ana' });
  });
});
