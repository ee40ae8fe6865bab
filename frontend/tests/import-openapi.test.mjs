// OpenAPI 3.0 and 3.1 and Swagger 2.0 documents, JSON and YAML, read into requests: names and
// groups, URLs with path and query parameters, headers, bodies from examples or schemas, security
// schemes as auth; references inside the document followed, others not; a document of a thousand
// operations read in steps; every document of a public collection of examples read; and every
// imported request (the public Swagger Petstore's three editions among them) sent through serve
// mode to a server whose routes are the document's paths.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { detect, importText } from '../src/api/import/openapi.js';
import { toSendNode } from '../src/api/collections.js';
import { callServe, FRONTEND_DIR, startServe, startTargetServer } from './harness.mjs';
import { largeOpenApi } from './fixtures/import/large-openapi.mjs';

const FIXTURES = join(FRONTEND_DIR, 'tests', 'fixtures', 'import');
const fixture = (name) => readFile(join(FIXTURES, name), 'utf8');
const DOCUMENTS = ['petstore.openapi.yaml', 'library.openapi.json', 'weather.swagger.json'];
// Public example documents from npm (a development dependency): the Swagger Petstore in its
// Swagger 2.0, OpenAPI 3.0 and 3.1 editions among them.
const PUBLIC = join(FRONTEND_DIR, 'node_modules', '@readme', 'oas-examples');
const PETSTORES = ['2.0/json/petstore.json', '3.0/yaml/petstore.yaml', '3.1/json/petstore.json'];
const source = (name) => (PETSTORES.includes(name) ? readFile(join(PUBLIC, name), 'utf8') : fixture(name));

const byName = (collection) => Object.fromEntries(collection.items.map((item) => [item.name, item]));
const auth = (type, fields = {}) => ({ type, user: '', pass: '', token: '', apiKeyKey: '', apiKeyValue: '', apiKeyIn: 'header', ...fields });

test('detection reads OpenAPI 3.0/3.1 and Swagger 2.0 in JSON or YAML, and nothing else', async () => {
  const cases = [
    [await fixture('petstore.openapi.yaml'), true],
    [await fixture('library.openapi.json'), true],
    [await fixture('weather.swagger.json'), true],
    ['swagger: "2.0"\ninfo:\n  title: x\n', true],
    ['\uFEFF# comment\nopenapi: 3.1.0\n', true],
    ['{"openapi": "4.0.0", "paths": {}}', false],
    ['info:\n  openapi: 3.0.0\n', false],
    [await fixture('shop.postman_collection.json'), false],
    [JSON.stringify({ name: 'Ours', items: [] }), false],
    ['curl -X POST https://example.com', false],
  ];
  for (const [source, expected] of cases) assert.equal(detect(source), expected, source.slice(0, 40));
});

describe('three documents of different shapes', () => {
  const results = {};
  before(async () => {
    for (const name of DOCUMENTS) results[name] = await importText(await fixture(name));
  });

  test('OpenAPI 3.0 in YAML: tags, server variables, $ref chains, parameters on and off, bodies, security', () => {
    const { collections, environment, report } = results['petstore.openapi.yaml'];
    assert.equal(collections[0].name, 'Pet Store');
    const items = byName(collections[0]);
    assert.deepEqual(Object.keys(items), [
      'pet / Add a new pet to the store', 'pet / Finds pets by status', 'pet / Find pet by ID', 'pet / Updates a pet with form data',
      'pet / Deletes a pet', 'pet / uploadFile', 'store / Place an order for a pet', 'store / Returns pet inventories by status',
      'user / Logs user into the system',
    ]);
    const add = items['pet / Add a new pet to the store'];
    assert.equal(add.method, 'POST');
    assert.equal(add.url, '{{baseUrl}}/pet');
    assert.equal(add.bodyMode, 'json');
    // Built from the schema through requestBody -> schema -> nested $refs; read-only id left out.
    assert.deepEqual(JSON.parse(add.bodyText), {
      name: 'doggie', category: { id: 1, name: 'Dogs' }, photoUrls: ['https://example.com'], tags: [{ id: 0, name: 'string' }], status: 'available',
    });
    assert.deepEqual(add.auth, auth('bearer', { token: '{{petstore_auth}}' }));

    const find = items['pet / Finds pets by status'];
    assert.equal(find.url, '{{baseUrl}}/pet/findByStatus?status=available');
    assert.deepEqual(find.params, [{ key: 'status', value: 'available' }, { key: 'limit', value: '20', disabled: true }]);
    assert.deepEqual(find.headers, [{ key: 'X-Request-ID', value: '{{X-Request-ID}}' }, { key: 'X-Trace', value: 'trace-1', disabled: true }]);
    assert.deepEqual(find.auth, auth('apikey', { apiKeyKey: 'api_key', apiKeyValue: '{{api_key}}' }));

    assert.equal(items['pet / Find pet by ID'].url, '{{baseUrl}}/pet/10');
    assert.deepEqual(items['pet / Updates a pet with form data'].bodyUrlEncoded, [{ key: 'name', value: 'doggie' }, { key: 'status', value: 'sold', disabled: true }]);
    assert.deepEqual(items['pet / uploadFile'].bodyFormData, [
      { key: 'caption', value: 'on the beach', disabled: true, partType: 'text' }, { key: 'file', value: '', disabled: true, partType: 'file' },
    ]);
    assert.deepEqual(JSON.parse(items['store / Place an order for a pet'].bodyText), { id: 10, petId: 198772, quantity: 7, status: 'approved' });
    assert.deepEqual(items['user / Logs user into the system'].auth, auth('none'));

    assert.deepEqual(environment, {
      name: 'Pet Store',
      variables: [
        { name: 'baseUrl', value: 'https://petstore.example.com/api/v3', sensitive: false },
        { name: 'petstore_auth', value: '', sensitive: true },
        { name: 'api_key', value: '', sensitive: true },
      ],
    });
    assert.deepEqual(report, { requests: 9, notCarried: [{ what: 'Parámetros de cookie', count: 1 }], warnings: [] });
  });

  test('OpenAPI 3.1 in JSON: examples lists, type lists, refs to refs, allOf, recursion, security overrides', () => {
    const { collections, environment, report } = results['library.openapi.json'];
    const items = byName(collections[0]);
    // Untagged operations come last; an operation without summary is named by its operationId.
    assert.deepEqual(Object.keys(items), [
      'Books / listBooks', 'Books / Add a book', 'Books / Get a book', 'Books / Replace a book',
      'Authors / Author with influences', 'Authors / Edit an author', 'Lend a book', 'Service status',
    ]);
    const list = items['Books / listBooks'];
    assert.equal(list.url, '{{baseUrl}}/books?q=dune%20messiah');
    assert.deepEqual(list.params, [
      { key: 'q', value: 'dune messiah' }, { key: 'tags', value: 'sf,classic', disabled: true }, { key: 'year', value: '1965', disabled: true },
    ]);
    // The example behind two references.
    assert.deepEqual(JSON.parse(items['Books / Add a book'].bodyText), { title: 'Dune', isbn: '9780441013593', year: 1965, tags: ['sf'] });
    // A path parameter from a referenced parameter whose schema is a reference.
    assert.equal(items['Books / Get a book'].url, '{{baseUrl}}/books/9780441013593');
    assert.deepEqual(JSON.parse(items['Books / Replace a book'].bodyText), {
      title: 'Children of Dune', isbn: '9780441013593', year: 0, subtitle: 'string', authorId: 'herbert',
    });
    // No example for the path parameter: a variable, so sending names it rather than inventing one.
    assert.equal(items['Authors / Author with influences'].url, '{{baseUrl}}/authors/{{authorId}}/tree');
    const patch = items['Authors / Edit an author'];
    assert.deepEqual(JSON.parse(patch.bodyText), { id: 'herbert', name: 'string', influences: [] });
    assert.deepEqual(patch.headers, [{ key: 'Content-Type', value: 'application/merge-patch+json' }]);
    assert.deepEqual(JSON.parse(items['Lend a book'].bodyText), { isbn: '9780441013593', member: 'user@example.com', days: 14 });
    assert.deepEqual(items['Lend a book'].auth, auth('basic', { user: '{{basicAuth_user}}', pass: '{{basicAuth_password}}' }));
    assert.deepEqual(items['Books / Get a book'].auth, auth('bearer', { token: '{{bearerAuth}}' }));
    assert.deepEqual(items['Service status'].auth, auth('none'));
    assert.equal(environment.variables[0].value, 'https://api.library.example.org/v2');
    assert.deepEqual(report.notCarried, [{ what: 'Webhooks', count: 1 }, { what: 'Operaciones TRACE', count: 1 }]);
    assert.equal(report.requests, 8);
  });

  test('Swagger 2.0: host, basePath and schemes as the base URL, body and form parameters, x-example', () => {
    const { collections, environment } = results['weather.swagger.json'];
    const items = byName(collections[0]);
    assert.equal(environment.variables[0].value, 'https://weather.example.net:8443/api/1.2');
    const forecast = items['forecast / Forecast for a city'];
    assert.equal(forecast.url, '{{baseUrl}}/forecast/Montevideo?days=3');
    assert.deepEqual(forecast.params, [{ key: 'days', value: '3' }, { key: 'units', value: 'metric', disabled: true }]);
    assert.deepEqual(forecast.headers, [{ key: 'Accept-Language', value: 'es', disabled: true }]);
    assert.deepEqual(forecast.auth, auth('apikey', { apiKeyKey: 'appid', apiKeyValue: '{{appid}}', apiKeyIn: 'query' }));
    const report = items['stations / postReport'];
    assert.equal(report.url, '{{baseUrl}}/stations/MVD-1/reports');
    assert.deepEqual(JSON.parse(report.bodyText), { at: '2024-01-01T00:00:00Z', readings: [{ kind: 'temp', value: 21.5 }] });
    assert.deepEqual(report.auth, auth('basic', { user: '{{stationLogin_user}}', pass: '{{stationLogin_password}}' }));
    assert.deepEqual(items['stations / uploadPhoto'].bodyFormData, [
      { key: 'caption', value: 'sunrise', disabled: true, partType: 'text' }, { key: 'photo', value: '', partType: 'file' },
    ]);
    const subscribe = items['Subscribe to alerts'];
    assert.equal(subscribe.bodyMode, 'urlencoded');
    assert.deepEqual(subscribe.bodyUrlEncoded, [{ key: 'email', value: '{{email}}' }, { key: 'region', value: 'south', disabled: true }]);
  });
});

test('a reference to another file or address is not followed, one that leads nowhere is named, a loop of references ends', async () => {
  const target = await startTargetServer();
  try {
    const doc = {
      openapi: '3.0.0',
      info: { title: 'Refs' },
      servers: [{ url: 'http://127.0.0.1:1' }],
      paths: {
        '/a': { post: { requestBody: { content: { 'application/json': { schema: { $ref: `${target.url}/schemas.json#/Thing` } } } }, responses: {} } },
        '/b': { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/Missing' } } } }, responses: {} } },
        '/c': { get: { parameters: [{ $ref: 'common.yaml#/parameters/page' }], responses: {} } },
        '/d': { put: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/A' } } } }, responses: {} } },
      },
      components: { schemas: { A: { $ref: '#/components/schemas/B' }, B: { $ref: '#/components/schemas/A' } } },
    };
    const { collections, report } = await importText(JSON.stringify(doc));
    assert.deepEqual(target.requests, []);
    assert.deepEqual(collections[0].items.map((item) => [item.name, item.bodyText]), [['POST /a', ''], ['POST /b', ''], ['GET /c', ''], ['PUT /d', '']]);
    assert.deepEqual(report.notCarried, [{ what: 'Referencias $ref a otros archivos', count: 2 }]);
    assert.deepEqual(report.warnings, [
      `Referencia a otro archivo no seguida: ${target.url}/schemas.json#/Thing`,
      'Referencia sin destino: #/components/schemas/Missing',
      'Referencia a otro archivo no seguida: common.yaml#/parameters/page',
    ]);
  } finally {
    await target.close();
  }
});

test('documents that cannot be read are refused with a message', async () => {
  const cases = [
    ['{"openapi": "3.0.0", ', /El archivo no es JSON válido/],
    ['openapi: 3.0.0\npaths: [unclosed\n', /El archivo no es YAML válido/],
    ['{"openapi": "2.5.0", "paths": {}}', /Versión no admitida/],
    ['{"swagger": "1.2", "apis": []}', /Versión no admitida/],
    ['openapi: 3.1.0\ninfo: {title: x}\n', /no tiene "paths"/],
  ];
  for (const [source, message] of cases) await assert.rejects(importText(source), message, source);
});

test('a thousand operations are read in steps, grouped by tag, and a cancel stops the reading', async () => {
  const source = JSON.stringify(largeOpenApi(1000));
  const steps = [];
  const { collections, report } = await importText(source, { onProgress: (progress) => steps.push(progress) });
  assert.equal(report.requests, 1000);
  assert.equal(collections[0].items.length, 1000);
  // The page had turns in between, and was told how far the reading had come.
  assert.ok(steps.length > 0);
  assert.ok(steps.every((step, i) => step.total === 1000 && step.done > 0 && (i === 0 || step.done > steps[i - 1].done)));
  const names = collections[0].items.map((item) => item.name);
  const groups = names.map((name) => name.split(' / ')[0]);
  // Every group's requests stand together.
  assert.equal(new Set(groups).size, 25);
  assert.equal(groups.filter((group, i) => i > 0 && group !== groups[i - 1]).length, 24);

  const controller = new AbortController();
  let stoppedAt = null;
  await assert.rejects(importText(source, {
    signal: controller.signal,
    onProgress: ({ done }) => { if (stoppedAt === null) { stoppedAt = done; controller.abort(); } },
  }), { name: 'AbortError' });
  assert.ok(stoppedAt < 1000);
});

test('every document of a public collection of examples, JSON and YAML, is read: one request per operation', async () => {
  const { load } = await import('js-yaml');
  const pointer = (doc, ref) => ref.slice(2).split('/').map((part) => part.replace(/~1/g, '/').replace(/~0/g, '~')).reduce((value, key) => value?.[key], doc);
  const methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch'];
  let documents = 0;
  for (const version of ['2.0', '3.0', '3.1']) {
    for (const kind of ['json', 'yaml']) {
      const names = (await readdir(join(PUBLIC, version, kind))).filter((name) => name.endsWith(`.${kind}`));
      for (const name of names) {
        const text = await readFile(join(PUBLIC, version, kind, name), 'utf8');
        const label = `${version}/${kind}/${name}`;
        assert.equal(detect(text), true, label);
        const doc = kind === 'json' ? JSON.parse(text) : load(text);
        let operations = 0;
        for (const item of Object.values(doc.paths || {})) {
          const resolved = item && typeof item.$ref === 'string' && item.$ref.startsWith('#/') ? pointer(doc, item.$ref) : item;
          for (const method of methods) if (resolved && resolved[method]) operations += 1;
        }
        const { collections, report } = await importText(text, { fileName: name });
        const items = collections[0] ? collections[0].items : [];
        assert.equal(items.length, operations, label);
        assert.equal(report.requests, operations, label);
        for (const item of items) assert.ok(methods.includes(item.method.toLowerCase()) && item.url, `${label}: ${item.name}`);
        documents += 1;
      }
    }
  }
  assert.ok(documents > 100, 'the collection of examples is there');
});

// The recording server's answer: 200 when the method and path are an operation of the document
// (path templates matched segment by segment), 404 otherwise.
function routesOf(doc, basePath) {
  const routes = [];
  const methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch'];
  for (const [path, item] of Object.entries(doc.paths)) {
    const pattern = new RegExp(`^${basePath}${path.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\\?\{[^}]+\\?\}|\{[^}]+\}/g, '[^/]+')}$`);
    for (const method of methods) if (item[method]) routes.push({ method: method.toUpperCase(), pattern });
  }
  return routes;
}

describe('imported requests sent through serve mode to a server that follows the documents', () => {
  let serve;
  const sent = {};
  const servers = [];
  before(async () => {
    serve = await startServe();
    const { load } = await import('js-yaml');
    for (const name of [...DOCUMENTS, ...PETSTORES]) {
      const text = await source(name);
      const doc = name.endsWith('.yaml') ? load(text) : JSON.parse(text);
      const { collections, environment } = await importText(text);
      const basePath = new URL(environment.variables[0].value).pathname.replace(/\/$/, '');
      const routes = routesOf(doc, basePath);
      const target = await startTargetServer((req, res) => {
        const path = req.url.split('?')[0];
        const known = routes.some((route) => route.method === req.method && route.pattern.test(path));
        res.writeHead(known ? 200 : 404, { 'Content-Type': 'text/plain' });
        res.end(known ? 'ok' : `no route ${req.method} ${path}`);
      });
      servers.push(target);
      // The environment as imported, aimed at the recording server, its secrets and the values
      // the document left open filled in.
      const values = {
        ...Object.fromEntries(environment.variables.map((v) => [v.name, { Value: v.value, SensitiveData: v.sensitive }])),
        baseUrl: { Value: `${target.url}${basePath}`, SensitiveData: false },
        api_key: { Value: 'key-1', SensitiveData: true },
        petstore_auth: { Value: 'oauth-token', SensitiveData: true },
        bearerAuth: { Value: 'jwt-token', SensitiveData: true },
        basicAuth_user: { Value: 'lib', SensitiveData: true },
        basicAuth_password: { Value: 'pw', SensitiveData: true },
        appid: { Value: 'app-7', SensitiveData: true },
        stationLogin_user: { Value: 'st', SensitiveData: true },
        stationLogin_password: { Value: 'pw2', SensitiveData: true },
        'X-Request-ID': { Value: 'rid-9', SensitiveData: false },
        authorId: { Value: 'herbert', SensitiveData: false },
        email: { Value: 'ana@example.com', SensitiveData: false },
      };
      await callServe(serve.url, 'SaveEnvironments', { Active: 'test', Environments: { test: { Variables: values } } });
      for (const item of collections[0].items) {
        // Parts that name a file need one; the document gives none.
        item.bodyFormData = item.bodyFormData.filter((part) => part.partType !== 'file');
        const answer = await callServe(serve.url, 'RunEndpoint', toSendNode(item));
        // Two operations of a document may share a summary.
        const key = sent[`${name} ${item.name}`] ? `${name} ${item.name} (${item.method})` : `${name} ${item.name}`;
        sent[key] = { answer, request: target.requests[target.requests.length - 1] };
      }
    }
  });
  after(async () => {
    await serve?.stop();
    for (const target of servers) await target.close();
  });

  test('every operation reaches a route of its document', () => {
    assert.equal(Object.keys(sent).length, 21 + 3 * 20);
    for (const [name, { answer, request }] of Object.entries(sent)) {
      assert.ok(request, `${name}: nothing arrived`);
      assert.equal(answer.ok, true, `${name}: ${answer.error || ''}`);
      assert.equal(answer.data, 'ok', `${name}: ${request.method} ${request.url}`);
    }
  });

  test('parameters, bodies and credentials arrive as the documents describe them', () => {
    const request = (name) => sent[name].request;
    const find = request('petstore.openapi.yaml pet / Finds pets by status');
    assert.equal(find.url, '/api/v3/pet/findByStatus?status=available');
    assert.equal(find.headers['x-request-id'], 'rid-9');
    assert.equal(find.headers['x-trace'], undefined);
    assert.equal(find.headers.api_key, 'key-1');
    const add = request('petstore.openapi.yaml pet / Add a new pet to the store');
    assert.equal(add.headers.authorization, 'Bearer oauth-token');
    assert.equal(JSON.parse(add.body).name, 'doggie');
    const form = request('petstore.openapi.yaml pet / Updates a pet with form data');
    assert.equal(form.body, 'name=doggie');
    assert.equal(request('petstore.openapi.yaml user / Logs user into the system').headers.api_key, undefined);

    const list = request('library.openapi.json Books / listBooks');
    assert.deepEqual([...new URL(list.url, 'http://x').searchParams], [['q', 'dune messiah']]);
    assert.equal(list.headers.authorization, 'Bearer jwt-token');
    assert.equal(request('library.openapi.json Authors / Author with influences').url, '/v2/authors/herbert/tree');
    const patch = request('library.openapi.json Authors / Edit an author');
    assert.equal(patch.headers['content-type'], 'application/merge-patch+json');
    assert.equal(request('library.openapi.json Lend a book').headers.authorization, `Basic ${Buffer.from('lib:pw').toString('base64')}`);

    const forecast = request('weather.swagger.json forecast / Forecast for a city');
    assert.deepEqual([...new URL(forecast.url, 'http://x').searchParams], [['days', '3'], ['appid', 'app-7']]);
    const subscribe = request('weather.swagger.json Subscribe to alerts');
    assert.deepEqual([...new URLSearchParams(subscribe.body)], [['email', 'ana@example.com']]);
    const station = request('weather.swagger.json stations / postReport');
    assert.equal(station.url, '/api/1.2/stations/MVD-1/reports');
    assert.equal(station.headers.authorization, `Basic ${Buffer.from('st:pw2').toString('base64')}`);
  });
});
