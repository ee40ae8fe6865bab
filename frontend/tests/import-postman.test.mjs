// Postman collections in and out: what a 2.1 and a 2.0 collection become, what is counted as not
// carried, our export read back by the postman-collection library and imported again, and the
// imported requests sent through serve mode's bridge to a recording server.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import postmanCollection from 'postman-collection';
import { detect, exportPostman, importText } from '../src/api/import/postman.js';
import { toSendNode } from '../src/api/collections.js';
import { callServe, FRONTEND_DIR, scratchFolder, startServe, startTargetServer } from './harness.mjs';

const { Collection } = postmanCollection;
const UPLOAD_TEXT = 'avatar bytes\nline two\n';
const FIXTURES = join(FRONTEND_DIR, 'tests', 'fixtures', 'import');
const fixture = (name) => readFile(join(FIXTURES, name), 'utf8');

// The parts of a request worth comparing: everything but the id.
const shape = ({ id, ...rest }) => rest;
const byName = (collection) => Object.fromEntries(collection.items.map((item) => [item.name, item]));
const auth = (type, fields = {}) => ({ type, user: '', pass: '', token: '', apiKeyKey: '', apiKeyValue: '', apiKeyIn: 'header', ...fields });

test('detection reads Postman 2.0 and 2.1 files and nothing else', async () => {
  const cases = [
    [await fixture('shop.postman_collection.json'), 'shop.json', true],
    [await fixture('legacy.postman_collection.json'), 'legacy.json', true],
    ['{"info":{"name":"x"},"_postman_id":"1","item":[]}', 'x.json', true],
    [JSON.stringify({ name: 'Ours', items: [] }), 'ours-collection.json', false],
    [await fixture('library.openapi.json'), 'library.json', false],
    ['openapi: 3.0.0\ninfo: {}', 'a.yaml', false],
    ['curl https://example.com', '', false],
    ['', '', false],
  ];
  for (const [source, fileName, expected] of cases) assert.equal(detect(source, fileName), expected, fileName || source);
});

describe('a 2.1 collection with folders, every body mode and auth kind', () => {
  let result;
  let items;
  before(async () => {
    result = await importText(await fixture('shop.postman_collection.json'));
    items = byName(result.collections[0]);
  });

  test('folders go before the request names, in document order', () => {
    assert.equal(result.collections.length, 1);
    assert.equal(result.collections[0].name, 'Shop API');
    assert.equal(result.collections[0].description, 'Orders, customers and uploads of a small shop.');
    assert.deepEqual(result.collections[0].items.map((item) => item.name), [
      'Orders / List orders', 'Orders / Create order', 'Orders / Archive / Order by id',
      'Customers / Sign up (form)', 'Customers / Note (xml)', 'Customers / Plain text',
      'Uploads / Upload avatar', 'Uploads / Raw file', 'Uploads / Signed (AWS)', 'Health',
    ]);
  });

  test('URLs, query rows and headers keep their switched-off rows out of what is sent', () => {
    const list = items['Orders / List orders'];
    assert.equal(list.url, '{{baseUrl}}/orders?status=open&q=a%20b');
    // Rows show the values as typed: the escape in the URL reads as a space.
    assert.deepEqual(list.params, [
      { key: 'status', value: 'open' }, { key: 'page', value: '2', disabled: true }, { key: 'q', value: 'a b' },
    ]);
    assert.deepEqual(list.headers, [{ key: 'accept', value: 'application/json' }, { key: 'X-Debug', value: '1', disabled: true }]);
    const sent = toSendNode(list).config;
    assert.deepEqual(sent.headers, [{ key: 'accept', value: 'application/json' }]);
    assert.doesNotMatch(sent.url, /page=/);
    // A path variable with a value is filled in.
    assert.equal(items['Orders / Archive / Order by id'].url, '{{baseUrl}}/orders/42');
    assert.equal(items.Health.url, '{{baseUrl}}/health');
  });

  test('each body mode lands in its own fields', () => {
    const cases = [
      ['Orders / Create order', { bodyMode: 'json', bodyText: '{\n  "sku": "A-1",\n  "qty": 2\n}' }],
      ['Customers / Note (xml)', { bodyMode: 'xml', bodyText: '<note><to>Ana</to></note>' }],
      ['Customers / Plain text', { bodyMode: 'text', bodyText: 'just text' }],
      ['Customers / Sign up (form)', {
        bodyMode: 'urlencoded',
        bodyUrlEncoded: [{ key: 'name', value: 'Ana María' }, { key: 'city', value: 'São Paulo' }, { key: 'ref', value: 'old', disabled: true }],
      }],
      ['Uploads / Upload avatar', {
        bodyMode: 'formdata',
        bodyFormData: [{ key: 'title', value: 'me', partType: 'text' }, { key: 'avatar', value: '{{uploadFile}}', partType: 'file' }],
      }],
      ['Uploads / Raw file', { bodyMode: 'binary', binaryRef: '{{uploadFile}}' }],
      ['Health', { bodyMode: 'none', bodyText: '' }],
    ];
    for (const [name, expected] of cases) {
      const item = items[name];
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(item[key], value, `${name}: ${key}`);
    }
  });

  test('auth comes from the request, else its folder, else the collection', () => {
    const cases = [
      ['Orders / List orders', auth('bearer', { token: '{{shopToken}}' })],
      ['Orders / Archive / Order by id', auth('none')],
      ['Customers / Plain text', auth('basic', { user: 'ana', pass: 's3cret' })],
      ['Uploads / Upload avatar', auth('apikey', { apiKeyKey: 'X-Api-Key', apiKeyValue: 'k-789' })],
      ['Uploads / Raw file', auth('apikey', { apiKeyKey: 'api_key', apiKeyValue: 'q-1', apiKeyIn: 'query' })],
      ['Uploads / Signed (AWS)', auth('none')],
      ['Health', auth('bearer', { token: '{{shopToken}}' })],
    ];
    for (const [name, expected] of cases) assert.deepEqual(items[name].auth, expected, name);
  });

  test('variables make the environment; scripts, examples and other auth kinds are counted', () => {
    assert.deepEqual(result.environment, {
      name: 'Shop API',
      variables: [
        { name: 'baseUrl', value: 'http://localhost:3000', sensitive: false },
        { name: 'shopToken', value: 'tok-123', sensitive: true },
      ],
    });
    assert.equal(result.report.requests, 10);
    assert.deepEqual(result.report.notCarried, [
      { what: 'Scripts (pre-request y tests)', count: 2 },
      { what: 'Ejemplos de respuesta guardados', count: 2 },
      { what: 'Autenticaciones de otro tipo', count: 1 },
    ]);
    assert.deepEqual(result.report.warnings, [
      'Autenticación "awsv4" no admitida: el request queda sin autenticación',
      '2 requests envían archivos de este equipo; revise sus rutas antes de enviarlos: Uploads / Upload avatar, Uploads / Raw file',
    ]);
  });
});

test('a 2.0 collection: headers as text, auth as objects, a URL given in parts, a request given as a URL', async () => {
  const { collections, environment, report } = await importText(await fixture('legacy.postman_collection.json'));
  const items = byName(collections[0]);
  assert.deepEqual(shape(items.Status), shape({
    ...items.Status,
    method: 'GET',
    url: '{{host}}/status?verbose=1',
    params: [{ key: 'verbose', value: '1' }],
    headers: [{ key: 'Accept', value: 'text/plain' }, { key: 'X-Trace', value: 'abc' }],
    auth: auth('bearer', { token: 'legacy-token' }),
  }));
  assert.equal(items.Login.url, 'http://127.0.0.1:9/login');
  assert.equal(items.Login.bodyMode, 'json');
  assert.deepEqual(items.Login.auth, auth('basic', { user: 'bob', pass: 'pw' }));
  assert.deepEqual(items['Key in query'].auth, auth('apikey', { apiKeyKey: 'k', apiKeyValue: 'v', apiKeyIn: 'query' }));
  assert.equal(items['Key in query'].method, 'DELETE');
  assert.deepEqual(environment.variables, [{ name: 'host', value: 'http://127.0.0.1:9', sensitive: false }]);
  assert.deepEqual(report, { requests: 3, notCarried: [], warnings: [] });
});

test('what is not a collection is refused with a message; a cancelled import stops', async () => {
  await assert.rejects(importText('{"info": '), /El archivo no es JSON válido/);
  await assert.rejects(importText('{"name": "ours", "items": []}'), /No es una colección de Postman/);
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(importText(await fixture('shop.postman_collection.json'), { signal: controller.signal }), { name: 'AbortError' });
});

test('our export is a 2.1 collection the postman-collection library reads, and imports back unchanged', async () => {
  const first = await importText(await fixture('shop.postman_collection.json'));
  const exported = exportPostman(first.collections[0]);
  assert.equal(exported.info.schema, 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json');

  const read = new Collection(exported);
  assert.equal(read.name, 'Shop API');
  const requests = [];
  read.forEachItem((item) => requests.push(item));
  assert.equal(requests.length, 10);
  const list = requests.find((item) => item.name === 'Orders / List orders');
  assert.equal(list.request.url.toString(), '{{baseUrl}}/orders?status=open&q=a%20b');
  assert.deepEqual(list.request.url.query.map((q) => [q.key, q.value, Boolean(q.disabled)]),
    [['status', 'open', false], ['page', '2', true], ['q', 'a%20b', false]]);
  assert.equal(list.request.auth.type, 'bearer');
  assert.equal(list.request.auth.parameters().get('token'), '{{shopToken}}');
  const form = requests.find((item) => item.name === 'Uploads / Upload avatar').request;
  assert.equal(form.body.mode, 'formdata');
  assert.deepEqual(form.body.formdata.map((p) => [p.key, p.type, p.src || p.value]), [['title', 'text', 'me'], ['avatar', 'file', '{{uploadFile}}']]);
  assert.equal(form.auth.parameters().get('in'), 'header');
  assert.equal(requests.find((item) => item.name === 'Uploads / Raw file').request.body.mode, 'file');
  assert.equal(requests.find((item) => item.name === 'Customers / Note (xml)').request.body.options.raw.language, 'xml');

  // Through the library's own JSON and back in: the same requests.
  const again = await importText(JSON.stringify(read.toJSON()));
  assert.deepEqual(again.collections[0].items.map(shape), first.collections[0].items.map(shape));
  assert.equal(again.collections[0].name, first.collections[0].name);
});

test('a SPARQL body leaves with its media type and comes back as SPARQL', async () => {
  const item = {
    id: 'r1', name: 'Query', method: 'POST', url: 'https://h/sparql', bodyMode: 'sparql', bodyText: 'SELECT * WHERE { ?s ?p ?o }',
    params: [], headers: [], bodyUrlEncoded: [], bodyFormData: [], binaryRef: '', description: '', auth: auth('none'),
  };
  const exported = exportPostman({ id: 'c1', name: 'Graph', description: '', items: [item] });
  assert.deepEqual(exported.item[0].request.header, [{ key: 'Content-Type', value: 'application/sparql-query', type: 'text' }]);
  const back = (await importText(JSON.stringify(new Collection(exported).toJSON()))).collections[0].items[0];
  assert.equal(back.bodyMode, 'sparql');
  assert.equal(back.bodyText, item.bodyText);
});

describe('imported requests sent through serve mode', () => {
  let serve;
  let target;
  let scratch;
  let sent;
  before(async () => {
    target = await startTargetServer();
    serve = await startServe();
    scratch = await scratchFolder();
    const upload = join(scratch.dir, 'avatar.bin');
    await writeFile(upload, UPLOAD_TEXT);
    const { collections, environment } = await importText(await fixture('shop.postman_collection.json'));
    // The environment as imported, aimed at the recording server, with the file to upload.
    const values = Object.fromEntries(environment.variables.map((v) => [v.name, v]));
    values.baseUrl.value = target.url;
    values.uploadFile = { name: 'uploadFile', value: upload, sensitive: false };
    const variables = Object.fromEntries(Object.values(values).map((v) => [v.name, { Value: v.value, SensitiveData: v.sensitive }]));
    await callServe(serve.url, 'SaveEnvironments', { Active: environment.name, Environments: { [environment.name]: { Variables: variables } } });
    sent = {};
    for (const item of collections[0].items) {
      const before = target.requests.length;
      const answer = await callServe(serve.url, 'RunEndpoint', toSendNode(item));
      assert.equal(answer.ok, true, `${item.name}: ${answer.error || ''}`);
      assert.equal(target.requests.length, before + 1, item.name);
      sent[item.name] = target.requests[before];
    }
  });
  after(async () => {
    await serve?.stop();
    await target?.close();
    await scratch?.cleanup();
  });

  test('method, path and query arrive as the collection says, switched-off rows not at all', () => {
    const cases = [
      ['Orders / List orders', 'GET', '/orders?status=open&q=a+b'],
      ['Orders / Create order', 'POST', '/orders'],
      ['Orders / Archive / Order by id', 'GET', '/orders/42'],
      ['Customers / Sign up (form)', 'POST', '/customers'],
      ['Customers / Note (xml)', 'PUT', '/customers/7/note'],
      ['Customers / Plain text', 'PATCH', '/customers/7/motto'],
      ['Uploads / Upload avatar', 'POST', '/uploads'],
      ['Uploads / Raw file', 'PUT', '/uploads/raw?api_key=q-1'],
      ['Health', 'GET', '/health'],
    ];
    for (const [name, method, url] of cases) {
      assert.equal(sent[name].method, method, name);
      // The query's spaces may come as "+" or "%20": compare what a server reads.
      const got = new URL(sent[name].url, 'http://x');
      const want = new URL(url, 'http://x');
      assert.equal(got.pathname, want.pathname, name);
      assert.deepEqual([...got.searchParams], [...want.searchParams], name);
    }
    assert.equal(sent['Orders / List orders'].headers['x-debug'], undefined);
    assert.equal(sent['Orders / List orders'].headers.accept, 'application/json');
  });

  test('auth arrives from the request, its folder or the collection, with the environment\'s values', () => {
    const basic = `Basic ${Buffer.from('ana:s3cret').toString('base64')}`;
    assert.equal(sent['Orders / List orders'].headers.authorization, 'Bearer tok-123');
    assert.equal(sent.Health.headers.authorization, 'Bearer tok-123');
    assert.equal(sent['Orders / Archive / Order by id'].headers.authorization, undefined);
    assert.equal(sent['Customers / Sign up (form)'].headers.authorization, basic);
    assert.equal(sent['Uploads / Upload avatar'].headers['x-api-key'], 'k-789');
    assert.equal(sent['Uploads / Upload avatar'].headers.authorization, undefined);
  });

  test('bodies arrive byte for byte, with their types', () => {
    const order = sent['Orders / Create order'];
    assert.equal(order.body, '{\n  "sku": "A-1",\n  "qty": 2\n}');
    assert.match(order.headers['content-type'], /^application\/json/);
    assert.equal(sent['Customers / Note (xml)'].body, '<note><to>Ana</to></note>');
    assert.equal(sent['Customers / Note (xml)'].headers['content-type'], 'application/xml');
    assert.equal(sent['Customers / Plain text'].body, 'just text');
    const form = sent['Customers / Sign up (form)'];
    assert.match(form.headers['content-type'], /^application\/x-www-form-urlencoded/);
    assert.deepEqual([...new URLSearchParams(form.body)], [['name', 'Ana María'], ['city', 'São Paulo']]);
    const multipart = sent['Uploads / Upload avatar'];
    assert.match(multipart.headers['content-type'], /^multipart\/form-data; boundary=/);
    assert.match(multipart.body, /name="title"\r\n\r\nme\r\n/);
    assert.match(multipart.body, /name="avatar"; filename="avatar.bin"/);
    assert.match(multipart.body, new RegExp(`\r\n\r\n${UPLOAD_TEXT}\r\n--`));
    assert.equal(sent['Uploads / Raw file'].body, UPLOAD_TEXT);
  });
});
