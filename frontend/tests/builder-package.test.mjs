// "Exportar Builder" and "Importar Builder" in Chromium against serve mode: the round trip of a tab
// holding every node kind, the file-name rules, and every refusal with its alert text.

import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { openSession } from './harness.mjs';
import { edge, exportCurrentTab, importFile, loadFlow, node, scratchFolder, tabLabels, writePackage } from './builder-helpers.mjs';

const TIMEOUT = { timeout: 180_000 };

const endpointConfig = {
  method: 'POST',
  url: 'http://127.0.0.1:9/items',
  params: [{ key: 'q', value: '1' }],
  headers: [{ key: 'X-A', value: 'b' }],
  auth: { type: 'apikey', basicUser: '', basicPass: '', bearerToken: '', apiKeyKey: 'k', apiKeyValue: 'v', apiKeyIn: 'query' },
  body: {
    mode: 'formdata', json: '{"a":1}', xml: '<a/>', text: 't', sparql: 'SELECT', urlencoded: [{ key: 'u', value: 'v' }],
    formData: [{ key: 'f', value: 'x', kind: 'file' }], binary: 'bin',
  },
};

// Every kind, odd positions (not single-precision numbers), Router routes with conditions and a
// default, a ForNode with simulated delays.
const everyKind = {
  name: 'Todos los nodos',
  description: 'cada tipo',
  nodes: [
    node('n-start', 'Start', { name: 'Inicio', description: 'entrada', x: 30.1, y: 80.7, config: { payload: '{"a":[1,2]}' } }),
    node('n-ep', 'EndPoint', { x: 300.123456789, y: 0.1, config: endpointConfig }),
    node('n-router', 'Router', { name: 'Ruta', x: 500, y: 90, config: { routes: [
      { targetId: 'n-par', condition: 'a > 1 && b == "x"', isDefault: false },
      { targetId: 'n-for', condition: '', isDefault: true },
    ] } }),
    node('n-par', 'Parallel', { x: 700, y: 20 }),
    node('n-t', 'Transform', { x: 900, y: 20, config: { mappings: [{ sourceNodeId: 'n-ep', input: 'items[0].id', output: 'first.id' }] } }),
    node('n-wp', 'WritePython', { x: 900, y: 140, config: { code: 'def main(p):\n    return p\n', exposes: [{ name: 'n', type: 'int', value: '3' }] } }),
    node('n-endpar', 'EndParallel', { x: 1100, y: 80 }),
    node('n-for', 'ForNode', { x: 700, y: 300, config: {
      enabled: false, lists: [{ key: 'config.user', values: ['ana', 'bea'] }], defaultValues: ['d'], mainList: 'config.user',
      measureTimes: true, range: { enabled: true, start: -2, count: 5 }, simulation: { enabled: true, minDelay: 100, maxDelay: 50 },
    } }),
    node('n-calc', 'Calc Python', { x: 900, y: 300, config: { file: '/tmp/calc.py', target: 'run' } }),
    node('n-endfor', 'EndForNode', { x: 1100, y: 300 }),
    node('n-odd', 'Mystery', { name: 'Raro', x: 1300, y: 400 }),
    node('n-end', 'End', { x: 1300, y: 80 }),
  ],
  edges: [
    edge('e1', 'n-start', 'n-ep'),
    edge('e2', 'n-ep', 'n-router', 'bottom', 'top'),
    edge('e3', 'n-router', 'n-par'),
    edge('e4', 'n-router', 'n-for', 'bottom', 'left'),
    edge('e5', 'n-par', 'n-t'),
    edge('e6', 'n-par', 'n-wp'),
    edge('e7', 'n-t', 'n-endpar'),
    edge('e8', 'n-wp', 'n-endpar'),
    edge('e9', 'n-endpar', 'n-end'),
    edge('e10', 'n-for', 'n-calc'),
    edge('e11', 'n-calc', 'n-endfor'),
    edge('e12', 'n-endfor', 'n-end', 'right', 'bottom'),
  ],
};

// Kinds that carry no settings: their config travels as an empty record.
const CONFIGLESS = new Set(['End', 'Parallel', 'EndParallel', 'EndForNode', 'Mystery']);
const f32 = (value) => Math.fround(value);
const alerts = [];

describe('builder packages', TIMEOUT, () => {
  let session;
  let scratch;
  before(async () => {
    session = await openSession({
      language: 'es',
      allowErrors: [/No se pudo importar \.tulvar/, /No se pudo exportar \.tulvar/],
      prepare: async (page) => {
        page.on('dialog', (dialog) => {
          alerts.push(dialog.message());
          dialog.accept();
        });
      },
    });
    scratch = await scratchFolder();
  });
  after(async () => {
    if (session) await session.close();
    if (scratch) await scratch.cleanup();
  });
  beforeEach(async () => {
    await session.reload();
    await session.page.waitForSelector('.tab.active');
    alerts.length = 0;
  });

  test('export then import of a tab holding every node kind gives back the same tab', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, everyKind, 'FLOW.TULVAR');
    const first = await exportCurrentTab(session);
    assert.equal(first.fileName, 'todos-los-nodos.tulvar');

    // The downloaded file itself goes into a second tab.
    await page.click('#add-tab');
    const path = join(scratch.dir, first.fileName);
    await writeFile(path, first.bytes);
    await importFile(page, path);
    await page.waitForFunction(() => document.querySelectorAll('.tab .tab-label')[1].textContent === 'Todos los nodos');
    const second = await exportCurrentTab(session);
    assert.deepEqual(alerts, []);

    for (const { doc } of [first, second]) {
      assert.deepEqual([doc.name, doc.description], [everyKind.name, everyKind.description]);
      assert.deepEqual(doc.edges, everyKind.edges);
      assert.deepEqual(
        doc.nodes.map(({ id, type, name, description, config }) => ({ id, type, name, description, config })),
        everyKind.nodes.map(({ id, type, name, description, config }) => ({
          id, type, name, description, config: CONFIGLESS.has(type) ? {} : config,
        })),
      );
      for (const [i, original] of everyKind.nodes.entries()) {
        assert.deepEqual([f32(doc.nodes[i].x), f32(doc.nodes[i].y)], [f32(original.x), f32(original.y)], original.id);
      }
    }
    // The second round changes nothing at all, the recorded fields of a run included.
    assert.deepEqual(second.doc, first.doc);
    assert.notDeepEqual(second.bytes, first.bytes, 'every package has a fresh nonce');
  });

  test('only .tulvar files are imported; the tab stays as it was', async () => {
    const { page } = session;
    const path = join(scratch.dir, 'flow.json');
    await writeFile(path, JSON.stringify(everyKind));
    await importFile(page, path);
    await waitFor(() => alerts.length > 0);
    assert.deepEqual(alerts, ['Solo se permiten importaciones cifradas (.tulvar) desde Importar Builder.']);
    assert.equal(await page.inputValue('#json-file-input'), '');
    assert.deepEqual(await tabLabels(page), ['Proyecto 1']);
    assert.deepEqual((await exportCurrentTab(session)).doc.nodes.map((n) => n.type), ['Start', 'End']);
  });

  test('packages the backend refuses show its reason in the alert and change nothing', async () => {
    const { page } = session;
    const good = await writePackage(session, scratch.dir, 'good.tulvar', everyKind);
    const bytes = await readFile(good);
    const tampered = Buffer.from(bytes);
    tampered[40] ^= 0x01;
    const cases = [
      { name: 'tampered.tulvar', bytes: tampered, expect: /^No se pudo importar el archivo \.tulvar: descifrar \.tulvar: .+/ },
      { name: 'cut.tulvar', bytes: bytes.subarray(0, bytes.length - 1), expect: /^No se pudo importar el archivo \.tulvar: descifrar \.tulvar: .+/ },
      { name: 'short.tulvar', bytes: bytes.subarray(0, 5), expect: /^No se pudo importar el archivo \.tulvar: paquete \.tulvar incompleto$/ },
      { name: 'empty.tulvar', bytes: Buffer.alloc(0), expect: /^No se pudo importar el archivo \.tulvar: paquete \.tulvar incompleto$/ },
    ];
    for (const c of cases) {
      alerts.length = 0;
      const path = join(scratch.dir, c.name);
      await writeFile(path, c.bytes);
      await importFile(page, path);
      await waitFor(() => alerts.length > 0);
      assert.equal(alerts.length, 1, c.name);
      assert.match(alerts[0], c.expect, c.name);
    }
    // A sealed document without node and edge lists opens, but is not a flow.
    alerts.length = 0;
    await importFile(page, await writePackage(session, scratch.dir, 'listless.tulvar', { name: 'Sin listas' }));
    await waitFor(() => alerts.length > 0);
    assert.deepEqual(alerts, ['JSON inválido: faltan nodes/edges.']);
    assert.deepEqual(await tabLabels(page), ['Proyecto 1']);
    assert.deepEqual((await exportCurrentTab(session)).doc.nodes.map((n) => n.type), ['Start', 'End']);
  });

  test('a document naming a language switches the page; the title shows the project until the next translation', async () => {
    const { page } = session;
    await loadFlow(session, scratch.dir, { ...startEnd('Projeto PT'), language: 'pt' }, 'pt.tulvar');
    assert.equal(await page.getAttribute('html', 'lang'), 'pt');
    assert.equal((await page.textContent('#btn-run')).trim(), 'Executar');
    assert.equal(await page.textContent('.logo-title h1'), 'Projeto PT');

    await loadFlow(session, scratch.dir, { ...startEnd('Inglés'), language: 'en' }, 'en.tulvar');
    assert.deepEqual(await page.evaluate(() => ({
      lang: document.documentElement.lang,
      stored: localStorage.getItem('tulvar-language'),
      run: document.getElementById('btn-run').textContent.trim(),
      exportLabel: document.getElementById('btn-export').textContent.trim(),
      icon: !!document.querySelector('#btn-run svg'),
      title: document.querySelector('.logo-title h1').textContent,
    })), { lang: 'en', stored: 'en', run: 'Run', exportLabel: 'Export Builder', icon: true, title: 'Inglés' });

    // A language the page does not have is ignored.
    await loadFlow(session, scratch.dir, { ...startEnd('Francés'), language: 'fr' }, 'fr.tulvar');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    // The exported document names the page's language.
    assert.equal((await exportCurrentTab(session)).doc.language, 'en');
  });

  test('export file names follow the project name', async () => {
    const { page } = session;
    for (const [name, fileName] of [['Mi Proyecto', 'mi-proyecto.tulvar'], ['   ', 'proyecto.tulvar']]) {
      await page.click('#btn-builder-config');
      await page.fill('#builder-name', 'x');
      await page.click('#builder-modal-save');
      await loadFlow(session, scratch.dir, startEnd(name), 'named.tulvar');
      assert.equal((await exportCurrentTab(session)).fileName, fileName, JSON.stringify(name));
    }
  });

  test('a failed export says so in an alert', async () => {
    const { page } = session;
    await page.route('**/bridge/ExportBuilderSecure', (route) => route.fulfill({ json: { ok: false, error: 'sin backend' } }));
    try {
      await page.click('#btn-export');
      await waitFor(() => alerts.length > 0);
      assert.deepEqual(alerts, ['No se pudo exportar el flujo cifrado (.tulvar). Verifica que el backend esté disponible.']);
      assert.ok(session.console.some((m) => m.type === 'error' && m.text.startsWith('No se pudo exportar .tulvar:')));
    } finally {
      await page.unroute('**/bridge/ExportBuilderSecure');
    }
  });
});

function startEnd(name) {
  return { name, nodes: [node('s', 'Start'), node('e', 'End')], edges: [edge('se', 's', 'e')] };
}

async function waitFor(condition, timeout = 10_000) {
  const until = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > until) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

