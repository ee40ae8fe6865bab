// Stopping a run from the page, in Chromium against serve mode: a loop of 20,000 requests to a
// local server shows its progress line in the terminal, "Ejecutar" turns into a stop button that
// ends it with "ejecución cancelada", and the next run works. Each tab shows its own run's state.

import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, saveArtifact, startTargetServer, until } from './harness.mjs';
import { bridgeCall, closeTerminal, loadFlow, loopFlow, scratchFolder, terminalText } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 180_000 };
const CANCELLED = 'ejecución cancelada';

const runButton = (page) => page.$eval('#btn-run', (b) => ({
  text: b.textContent.trim(),
  stops: b.classList.contains('btn-stop'),
  title: b.getAttribute('title'),
  icon: b.querySelector('svg.lucide')?.getAttribute('class') ?? '',
}));

// What the progress line shows, item by item, and where it sits.
const progressLine = (page) => page.$eval('#terminal-progress', (line) => {
  const item = (name) => line.querySelector(`.terminal-progress-${name}`).textContent;
  const box = line.getBoundingClientRect();
  return {
    visible: !line.hidden && box.height > 0,
    iterations: item('iterations'), rate: item('rate'), failures: item('failures'), elapsed: item('elapsed'),
    // Where the parts sit: none may move while the figures change.
    places: ['rate', 'failures', 'elapsed'].map((name) => line.querySelector(`.terminal-progress-${name}`).getBoundingClientRect().left)
      .concat(line.querySelector('#terminal-stop').getBoundingClientRect().left, box.height),
  };
});

// "Iteraciones 1.234 / 20.000" -> [1234, 20000]
const counts = (text) => text.replace(/^\D+/, '').split('/').map((part) => Number(part.replace(/\D/g, '')));

describe('stopping a run', TIMEOUT, () => {
  let session;
  let scratch;
  let target;
  before(async () => {
    // The long loops' server answers after 3 ms, so that a run of 20,000 outlasts the test's steps
    // (a minute at least) whatever the machine's speed; the short one answers at once.
    target = await startTargetServer((req, res, body) => {
      const answer = () => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ url: req.url, body }));
      };
      if (req.url === '/short') answer();
      else setTimeout(answer, 3);
    });
    session = await openSession({ language: 'es' });
    scratch = await scratchFolder();
  });
  after(async () => {
    if (session) await session.close();
    if (scratch) await scratch.cleanup();
    if (target) await target.close();
  });
  beforeEach(async () => {
    await session.reload();
    await session.page.waitForSelector('.tab.active');
  });

  // The backend's runs under way, and the requests that reach the server, come to rest.
  async function assertAllStopped() {
    await until('no run in progress', async () => (await bridgeCall(session, 'RunProgress')).length === 0);
    const settled = target.requests.length;
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.equal(target.requests.length, settled, 'no request after the run ended');
  }

  test('a loop of 20,000 requests: the progress line moves, "Detener" ends it, the next run shows its result', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, loopFlow('Carga larga', { count: 20_000, url: `${target.url}/load`, language: 'es' }));
    assert.deepEqual(await runButton(page), { text: 'Ejecutar', stops: false, title: null, icon: 'lucide lucide-play' });
    const toolbarBefore = await page.$eval('#btn-terminal', (b) => b.getBoundingClientRect().left);
    const sentBefore = target.requests.length;

    await page.click('#btn-run');
    await page.waitForSelector('#btn-run.btn-stop');
    assert.deepEqual(await runButton(page), { text: 'Detener', stops: true, title: 'Detener la ejecución en curso', icon: 'lucide lucide-square' });
    assert.equal(await page.getByRole('button', { name: 'Detener' }).count(), 1, 'the stop button is found by its name');
    assert.ok(await page.$eval('#btn-terminal', (b) => b.getBoundingClientRect().left) >= toolbarBefore, 'the toolbar does not shift left');

    await page.click('#btn-terminal');
    await page.waitForSelector('#terminal-progress', { state: 'visible' });
    const first = await until('the first iterations', async () => {
      const line = await progressLine(page);
      return counts(line.iterations)[0] > 0 && line;
    });
    assert.match(first.iterations, /^Iteraciones \d[\d.]* \/ 20\.000$/);
    assert.match(first.failures, /^Fallos 0$/);
    assert.match(first.rate, /^\d[\d.,]* peticiones\/s$/);
    assert.match(first.elapsed, /^Tiempo \d+,\d s$/);
    const second = await until('the count to move', async () => {
      const line = await progressLine(page);
      return counts(line.iterations)[0] > counts(first.iterations)[0] && line;
    });
    assert.equal(counts(second.iterations)[1], 20_000);
    assert.notEqual(second.elapsed, first.elapsed);
    assert.ok(Number(second.rate.replace(/\D/g, '')) > 0, second.rate);
    // Readings change the figures, never where the parts of the line sit, also as the count
    // gains digits and a thousands separator.
    const moved = new Set();
    await until('a thousand iterations', async () => {
      const line = await progressLine(page);
      moved.add(JSON.stringify(line.places));
      return counts(line.iterations)[0] >= 1000;
    });
    assert.deepEqual([...moved], [JSON.stringify(first.places)]);
    // The line in the terminal and the stop button in the toolbar, in both themes (the theme
    // switch sits under the open dialog: closed, switched, opened again).
    for (const theme of ['dark', 'light']) {
      if ((await page.getAttribute('html', 'data-theme')) !== theme) {
        await page.click('#theme-toggle');
        await page.click('#btn-terminal');
        await page.waitForSelector('#terminal-progress', { state: 'visible' });
      }
      await saveArtifact(page, `builder-cancel-progress-${theme}.png`);
      await closeTerminal(page);
      await saveArtifact(page, `builder-cancel-toolbar-${theme}.png`);
    }
    await page.click('#theme-toggle');

    // The toolbar's stop button: the run ends with the backend's message, shown as a failed run.
    await page.click('#btn-run');
    await page.waitForSelector('#terminal-modal-backdrop.open');
    assert.deepEqual(await terminalText(page), { text: CANCELLED, mode: 'text/plain' });
    assert.equal(await page.textContent('#terminal-status'), 'error');
    assert.equal(await page.isVisible('#terminal-progress'), false);
    assert.deepEqual(await runButton(page), { text: 'Ejecutar', stops: false, title: null, icon: 'lucide lucide-play' });
    assert.match(await page.getAttribute('.tab.active', 'class'), /\berror\b/);
    await assertAllStopped();
    const sent = target.requests.length - sentBefore;
    assert.ok(sent > 0 && sent < 20_000, `${sent} requests before the stop`);
    await closeTerminal(page);

    // The next run, a short one, goes through to its result.
    await loadFlow(session, scratch.dir, loopFlow('Carga corta', { count: 5, url: `${target.url}/short`, language: 'es' }), 'corta.tulvar');
    await page.click('#btn-run');
    await page.waitForSelector('#terminal-modal-backdrop.open');
    assert.equal(await page.textContent('#terminal-status'), 'success');
    assert.equal((await terminalText(page)).mode, 'application/json');
    assert.equal(target.requests.filter((r) => r.url === '/short').length, 5);
    assert.equal(await page.isVisible('#terminal-progress'), false);
    assert.equal((await runButton(page)).text, 'Ejecutar');
    await closeTerminal(page);
  });

  test('each tab shows its own run; the terminal\'s stop button; closing a tab stops its run', async () => {
    const { page } = session;
    // In Portuguese this time: the package brings its language.
    await loadFlow(session, scratch.dir, loopFlow('Primera', { count: 20_000, url: `${target.url}/first`, language: 'pt' }));
    await page.click('#btn-run');
    await page.waitForSelector('#btn-run.btn-stop');
    assert.deepEqual(await runButton(page), { text: 'Parar', stops: true, title: 'Parar a execução em andamento', icon: 'lucide lucide-square' });

    // A new tab has no run: "Ejecutar", and its terminal has no progress line.
    await page.click('#add-tab');
    assert.deepEqual(await runButton(page), { text: 'Executar', stops: false, title: null, icon: 'lucide lucide-play' });
    await page.click('#btn-terminal');
    await page.waitForSelector('#terminal-modal-backdrop.open');
    assert.equal(await page.isVisible('#terminal-progress'), false);
    await closeTerminal(page);

    // Back on the running tab: stop button and progress line again; stopped from the terminal.
    await page.click('.tab:has(.tab-label:text-is("Primera"))');
    assert.equal((await runButton(page)).text, 'Parar');
    await page.click('#btn-terminal');
    await page.waitForSelector('#terminal-progress', { state: 'visible' });
    const line = await until('the first iterations', async () => {
      const shown = await progressLine(page);
      return counts(shown.iterations)[0] > 0 && shown;
    });
    assert.match(line.iterations, /^Iterações \d[\d.]* \/ 20\.000$/);
    assert.match(line.rate, /^\d[\d.,]* requisições\/s$/);
    assert.match(line.failures, /^Falhas 0$/);
    assert.match(line.elapsed, /^Tempo \d+,\d s$/);
    assert.equal(await page.textContent('#terminal-stop'), 'Parar');
    await page.click('#terminal-stop');
    await page.waitForFunction((text) => document.querySelector('#terminal-editor .CodeMirror').CodeMirror.getValue() === text, CANCELLED);
    assert.equal(await page.isVisible('#terminal-progress'), false);
    assert.equal((await runButton(page)).text, 'Executar');
    await closeTerminal(page);
    await assertAllStopped();

    // A tab closed while its run goes on takes its run with it; the other tab is untouched.
    await page.click('#btn-run');
    await page.waitForSelector('#btn-run.btn-stop');
    await until('the run to be under way', async () => (await bridgeCall(session, 'RunProgress')).some((run) => run.iterationsDone > 0));
    await page.click('.tab:has(.tab-label:text-is("Primera")) .tab-close');
    await page.click('#dialog-confirm');
    await assertAllStopped();
    await until('the run to end', () => session.console.some((m) => m.text.includes(CANCELLED)));
    assert.deepEqual(await page.$$eval('.tab', (tabs) => tabs.map((tab) => tab.className)), ['tab active']);
    assert.deepEqual(await runButton(page), { text: 'Executar', stops: false, title: null, icon: 'lucide lucide-play' });
    assert.equal(await page.isVisible('#terminal-modal-backdrop'), false);
    assert.equal(await page.getAttribute('#btn-terminal', 'class'), 'btn');
  });
});
