// The API client's pure operations: request items to request nodes, the query rows in the URL,
// the texts of the response panel, and the list operations of the tree and of import.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  authOf, importedCollection, moveCollection, newRequest, parseCollections, prettyText, prettyTextInSlices, readRunAnswer,
  reindentJson, reindentJsonPieces, responseText, statusText, toRequestNode, toSendNode, withQueryRows, cloneRequest,
  undefinedVariablesText,
} from '../src/api/collections.js';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test('a new request becomes a complete EndPoint node with a fresh id each time', () => {
  const item = newRequest();
  const first = toRequestNode(item);
  const second = toRequestNode(item);
  assert.match(first.id, UUID);
  assert.notEqual(first.id, second.id);
  assert.notEqual(first.id, item.id);
  assert.deepEqual({ ...first, id: 'x' }, {
    id: 'x', type: 'EndPoint', name: 'Nuevo request', description: '', x: 0, y: 0,
    config: {
      method: 'GET', url: 'https://api.example.com/recurso', params: [], headers: [],
      auth: { type: 'none', basicUser: '', basicPass: '', bearerToken: '', apiKeyKey: '', apiKeyValue: '', apiKeyIn: 'header' },
      body: { mode: 'none', json: '', xml: '', text: '', sparql: '', urlencoded: [], formData: [], binary: '' },
    },
  });
  // An item missing every key still gives the defaults.
  const bare = toRequestNode({});
  assert.equal(bare.name, 'EndPoint Node');
  assert.equal(bare.config.method, 'GET');
  assert.equal(bare.config.auth.type, 'none');
  assert.equal(bare.config.body.mode, 'none');
});

test('the body text lands in the field of its mode only; the editor text stands in for an empty one', () => {
  for (const mode of ['json', 'xml', 'text', 'sparql']) {
    const { body } = toRequestNode({ bodyMode: mode, bodyText: 'B' }, 'E').config;
    for (const field of ['json', 'xml', 'text', 'sparql']) assert.equal(body[field], field === mode ? 'B' : '', `${mode}/${field}`);
  }
  assert.equal(toRequestNode({ bodyMode: 'json', bodyText: '' }, '{"e":1}').config.body.json, '{"e":1}');
  assert.equal(toRequestNode({ bodyMode: 'binary', binaryRef: '/tmp/f.bin' }).config.body.binary, '/tmp/f.bin');
  assert.equal(toRequestNode({ bodyMode: 'json', binaryRef: '/tmp/f.bin' }).config.body.binary, '');
});

test('rows whose key is blank stay out of the node; multipart rows carry their kind', () => {
  const item = {
    params: [{ key: '', value: 'x' }, { key: 'a', value: '1' }, { key: '  ', value: '' }],
    headers: [{ key: '', value: '' }, { key: 'X-One', value: 'v' }],
    bodyUrlEncoded: [{ key: 'f', value: 'a b' }, { key: '', value: 'lost' }],
    bodyFormData: [
      { key: 'doc', value: '/tmp/a.txt', partType: 'file' },
      { key: 'note', value: 'hi', partType: 'text' },
      { key: 'plain', value: 'p' },
      { key: '', value: 'ignored', partType: 'file' },
    ],
  };
  const { config } = toRequestNode(item);
  assert.deepEqual(config.params, [{ key: 'a', value: '1' }]);
  assert.deepEqual(config.headers, [{ key: 'X-One', value: 'v' }]);
  assert.deepEqual(config.body.urlencoded, [{ key: 'f', value: 'a b' }]);
  assert.deepEqual(config.body.formData, [
    { key: 'doc', value: '/tmp/a.txt', kind: 'file' },
    { key: 'note', value: 'hi', kind: 'text' },
    { key: 'plain', value: 'p', kind: 'text' },
  ]);
  // The item itself keeps its rows.
  assert.equal(item.headers.length, 2);
});

test('rows switched off are never sent, but a request being stored keeps them, marked', () => {
  const item = {
    params: [{ key: 'a', value: '1' }, { key: 'b', value: '2', disabled: true }, { key: '', value: 'x', disabled: true }],
    headers: [{ key: 'X-Off', value: 'v', disabled: true }],
    bodyUrlEncoded: [{ key: 'f', value: 'g', disabled: true }],
    bodyFormData: [{ key: 'doc', value: '/tmp/a.txt', partType: 'file', disabled: true }],
  };
  const sent = toRequestNode(item).config;
  assert.deepEqual(sent.params, [{ key: 'a', value: '1' }]);
  assert.deepEqual([sent.headers, sent.body.urlencoded, sent.body.formData], [[], [], []]);
  const stored = toRequestNode(item, '', { keepOff: true }).config;
  assert.deepEqual(stored.params, [{ key: 'a', value: '1' }, { key: 'b', value: '2', disabled: true }]);
  assert.deepEqual(stored.headers, [{ key: 'X-Off', value: 'v', disabled: true }]);
  assert.deepEqual(stored.body.urlencoded, [{ key: 'f', value: 'g', disabled: true }]);
  assert.deepEqual(stored.body.formData, [{ key: 'doc', value: '/tmp/a.txt', kind: 'file', disabled: true }]);
});

test('credentials are read under both spellings', () => {
  const cases = [
    ['page keys', { type: 'basic', user: 'u', pass: 'p', token: 't' }, { basicUser: 'u', basicPass: 'p', bearerToken: 't' }, { user: 'u', pass: 'p', token: 't' }],
    ['stored keys', { type: 'basic', basicUser: 'su', basicPass: 'sp', bearerToken: 'st' }, { basicUser: 'su', basicPass: 'sp', bearerToken: 'st' }, { user: 'su', pass: 'sp', token: 'st' }],
    // The node prefers the stored spelling, the form the page's own.
    ['both', { type: 'basic', user: 'u', basicUser: 'su', pass: 'p', basicPass: 'sp' }, { basicUser: 'su', basicPass: 'sp', bearerToken: '' }, { user: 'u', pass: 'p', token: '' }],
  ];
  for (const [name, auth, node, form] of cases) {
    const sent = toRequestNode({ auth }).config.auth;
    assert.deepEqual({ basicUser: sent.basicUser, basicPass: sent.basicPass, bearerToken: sent.bearerToken }, node, name);
    const shown = authOf({ auth });
    assert.deepEqual({ user: shown.user, pass: shown.pass, token: shown.token }, form, name);
    assert.equal(shown.apiKeyIn, 'header', name);
  }
});

test('query rows set parameters in the URL, replacing one of the same name', () => {
  const cases = [
    ['https://h/p', [{ key: 'a', value: '1' }], 'https://h/p?a=1'],
    ['https://h/p?a=1', [{ key: 'a', value: '2' }], 'https://h/p?a=2'],
    ['https://h/p', [{ key: 'a', value: '1' }, { key: 'a', value: '2' }], 'https://h/p?a=2'],
    ['https://h/p?x=0', [{ key: 'a', value: '1' }], 'https://h/p?x=0&a=1'],
    ['https://h/p?x=0?junk', [{ key: 'a', value: '1' }], 'https://h/p?x=0&a=1'],
    ['https://h/p', [{ key: '', value: '1' }, { key: ' b ', value: 'c d&e' }], 'https://h/p?b=c+d%26e'],
    ['https://h/p', [{ key: '', value: 'x' }], 'https://h/p'],
    // Rows that change nothing leave the URL exactly as written.
    ['https://h/p?', [], 'https://h/p?'],
    ['https://h/p?q=a%20b&r=x+y&s=%7e', [{ key: 'q', value: 'a b' }, { key: 'r', value: 'x y' }], 'https://h/p?q=a%20b&r=x+y&s=%7e'],
    ['https://h/p?q=a%20b&r=1', [{ key: 'r', value: '2' }], 'https://h/p?q=a%20b&r=2'],
    ['https://h/p?a=1&b=%2F&a=2', [{ key: 'a', value: '1' }], 'https://h/p?a=1&b=%2F'],
    ['https://h/p?flag&x=1', [{ key: 'flag', value: '' }], 'https://h/p?flag&x=1'],
    ['https://h/p#top', [{ key: 'a', value: '1' }], 'https://h/p?a=1#top'],
    ['', [{ key: 'a', value: '1' }], '?a=1'],
    // Variable references stay for the backend to replace; other braces are encoded.
    ['{{BASE}}/p?t={{ TOKEN }}', [{ key: 'k', value: '{{$guid}}' }], '{{BASE}}/p?t={{ TOKEN }}&k={{$guid}}'],
    ['https://h/p', [{ key: 'j', value: '{{"a":1}}' }, { key: 'x', value: '{{a b}}' }], 'https://h/p?j=%7B%7B%22a%22%3A1%7D%7D&x=%7B%7Ba+b%7D%7D'],
    // A row switched off takes its parameter out, unless a row that is on sets the same name.
    ['https://h/p?a=1&b=2', [{ key: 'a', value: '1', disabled: true }], 'https://h/p?b=2'],
    ['https://h/p', [{ key: 'a', value: '1', disabled: true }, { key: 'b', value: '2' }], 'https://h/p?b=2'],
    ['https://h/p?a=1', [{ key: 'a', value: '0', disabled: true }, { key: 'a', value: '3' }], 'https://h/p?a=3'],
  ];
  for (const [url, rows, expected] of cases) assert.equal(withQueryRows(url, rows), expected, `${url} ${JSON.stringify(rows)}`);
});

test('the sent node carries the query in its URL once, not again as params', () => {
  const item = { url: 'http://127.0.0.1:1/p?a=1', params: [{ key: 'a', value: '1' }, { key: 'b', value: '2' }, { key: '', value: '' }] };
  const node = toSendNode(item);
  assert.equal(node.config.url, 'http://127.0.0.1:1/p?a=1&b=2');
  assert.deepEqual(node.config.params, []);
  // Saving keeps the rows.
  assert.equal(toRequestNode(item).config.params.length, 2);
});

test('rows switched off are neither sent nor saved to the backend', () => {
  const off = { key: 'X-Off', value: '1', disabled: true };
  const item = {
    url: 'http://127.0.0.1:1/p',
    params: [{ key: 'a', value: '1' }, { key: 'z', value: '9', disabled: true }],
    headers: [{ key: 'X-On', value: '1' }, off],
    bodyMode: 'formdata',
    bodyUrlEncoded: [off],
    bodyFormData: [{ ...off, partType: 'file' }, { key: 'f', value: 'v', partType: 'text' }],
  };
  const { config } = toSendNode(item);
  assert.equal(config.url, 'http://127.0.0.1:1/p?a=1');
  assert.deepEqual(config.headers, [{ key: 'X-On', value: '1' }]);
  assert.deepEqual(config.body.urlencoded, []);
  assert.deepEqual(config.body.formData, [{ key: 'f', value: 'v', kind: 'text' }]);
  assert.deepEqual(toRequestNode(item).config.params, [{ key: 'a', value: '1' }]);
});

test('prettyText re-indents JSON and trims everything else', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    [{ a: [1] }, '{\n  "a": [\n    1\n  ]\n}'],
    ['  {"a":1}\n', '{\n  "a": 1\n}'],
    ['[1,2]', '[\n  1,\n  2\n]'],
    ['{not json}', '{not json}'],
    ['  plain  ', 'plain'],
    ['{"a":1', '{"a":1'],
    ['"text"', '"text"'],
    [42, '42'],
  ];
  for (const [value, expected] of cases) assert.equal(prettyText(value), expected, JSON.stringify(value));
});

test('re-indenting lays JSON out as JSON.stringify does, keeping every token as written', () => {
  const same = ['{}', '[]', '"s"', '12', ' null ', '{"a":[1,2,{"b":null}],"c":{},"d":[]}', '{"a":{"b":{"c":[[]]}}}',
    '[true,false,"x\\"y",-0.5,{"k":"v"}]', '\n{ "sp ace" :\t[ ] }\r\n', '{"é":"ü","n":[[1],[2,[3]]]}'];
  for (const text of same) assert.equal(reindentJson(text), JSON.stringify(JSON.parse(text), null, 2), text);
  // Where JSON.parse would change a token, the text keeps it.
  assert.equal(reindentJson('{"id":12345678901234567891,"e":1.0E2,"u":"\\u00e9"}'),
    '{\n  "id": 12345678901234567891,\n  "e": 1.0E2,\n  "u": "\\u00e9"\n}');
  // Everything JSON.parse refuses is refused.
  const refused = ['', '{"a":1,}', '[1 2]', '{"a" 1}', '{1:2}', '[1]]', '[01]', '{"a":tru}', '["a\u0001"]', '[1] x',
    '{', '[,1]', '{"a":1 "b":2}', '["\\x"]', '[-]', "['a']", '{"a":1}}', '[1,]', 'nul'];
  for (const text of refused) {
    assert.throws(() => JSON.parse(text), undefined, `JSON.parse accepts ${text}`);
    assert.throws(() => reindentJson(text), SyntaxError, text);
  }
});

test('a long answer formatted in slices gives the same text as at once', async () => {
  const value = JSON.stringify(Array.from({ length: 3000 }, (_, i) => ({ id: i, tags: ['a', 'b'], nested: { ok: i % 2 === 0 } })));
  let pauses = 0;
  const sliced = await prettyTextInSlices(value, async () => { pauses += 1; }, 1000);
  assert.equal(sliced, prettyText(value));
  assert.equal(sliced, JSON.stringify(JSON.parse(value), null, 2));
  assert.ok(pauses > 10, `only ${pauses} pauses`);
  assert.equal([...reindentJsonPieces(value, 1000)].join(''), sliced);
  // Broken at the very end: the whole text comes back trimmed, as prettyText gives it.
  const broken = ` ${value.slice(0, -1)}}} `;
  assert.equal(await prettyTextInSlices(broken, async () => {}, 1000), broken.trim());
});

test('the response panel text: JSON and XML formatted, with the mode to show them in', async () => {
  assert.deepEqual(await responseText('{"a":1}'), { text: '{\n  "a": 1\n}', kind: 'json' });
  assert.deepEqual(await responseText(' hello '), { text: 'hello', kind: 'text' });
  // Without a parser at hand the XML stays as it came, trimmed.
  const broken = { DOMParser: class { parseFromString() { throw new Error('no'); } }, XMLSerializer: class {} };
  assert.deepEqual(await responseText(' <a><b/></a> ', { xml: broken }), { text: '<a><b/></a>', kind: 'xml' });
});

test('RunEndpoint answers give the status text and the panel text', () => {
  const cases = [
    ['executor success', { data: '{"x":1}', ok: true, status: 200 }, { ok: true, status: 200, data: '{"x":1}' }, 'OK • 200'],
    ['executor failure', { data: 'URL cannot be empty', ok: false, status: 400 }, { ok: false, status: 400, data: 'URL cannot be empty' }, 'Error • 400'],
    ['plain text answer', 'raw', { ok: true, status: undefined, data: 'raw' }, 'OK'],
    ['no ok, status 204', { status: 204, data: 'd' }, { ok: true, status: 204, data: 'd' }, 'OK • 204'],
    ['no ok, status 500', { status: 500, data: 'd' }, { ok: false, status: 500, data: 'd' }, 'Error • 500'],
    ['error without data', { ok: false, error: 'boom' }, { ok: false, status: undefined, data: 'ERROR: boom' }, 'Error • boom'],
    ['object data', { ok: true, status: 200, data: { a: 1 } }, { ok: true, status: 200, data: '{\n  "a": 1\n}' }, 'OK • 200'],
    ['nothing useful', { ok: false }, { ok: false, status: undefined, data: '{\n  "ok": false\n}' }, 'Error'],
  ];
  for (const [name, answer, expected, status] of cases) {
    const read = readRunAnswer(answer);
    assert.deepEqual({ ok: read.ok, status: read.status, data: read.data }, expected, name);
    assert.equal(statusText(read), status, name);
  }
});

test('names a request sent as written are listed beside the status', () => {
  const cases = [
    ['none', { data: 'x', ok: true, status: 200 }, ''],
    ['two', { data: 'x', ok: true, status: 200, undefinedVariables: ['NOPE', 'TOKEN'] }, 'Undefined: NOPE, TOKEN'],
    ['not a list', { data: 'x', ok: true, undefinedVariables: 'NOPE' }, ''],
    ['not texts', { data: 'x', ok: false, undefinedVariables: [1, 'A', null] }, 'Undefined: A'],
    ['plain text answer', 'raw', ''],
  ];
  for (const [name, answer, text] of cases) {
    assert.equal(undefinedVariablesText(readRunAnswer(answer).undefinedVariables, 'Undefined'), text, name);
  }
});

test('moving a collection puts it before or after the target', () => {
  const list = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
  const ids = (l) => l.map((c) => c.id).join('');
  const cases = [
    ['a', 'c', false, 'bacd'],
    ['a', 'c', true, 'bcad'],
    ['d', 'a', false, 'dabc'],
    ['d', 'b', true, 'abdc'],
    ['b', 'b', true, 'abcd'],
    ['x', 'b', true, 'abcd'],
    ['a', 'x', true, 'abcd'],
  ];
  for (const [dragged, target, after, expected] of cases) {
    assert.equal(ids(moveCollection(list, dragged, target, after)), expected, `${dragged}->${target} ${after}`);
  }
  assert.equal(ids(list), 'abcd');
});

test('import accepts a named collection with items, giving ids; anything else is refused', () => {
  const refused = [null, [], 'x', {}, { name: '', items: [] }, { name: 'N' }, { name: 'N', items: {} }, { name: 7, items: [] }];
  for (const value of refused) assert.deepEqual(importedCollection(value), { error: 'Formato de colección inválido' }, JSON.stringify(value));

  const source = { id: 'old', name: 'N', description: 'd', items: [{ id: 'keep', name: 'r1' }, { name: 'r2' }] };
  const { collection } = importedCollection(source);
  assert.match(collection.id, UUID);
  assert.equal(collection.items[0].id, 'keep');
  assert.match(collection.items[1].id, UUID);
  assert.equal(collection.description, 'd');
  assert.equal(source.items[1].id, undefined, 'the parsed object is not changed');
});

test('the stored list, or the Demo example when it is missing, unreadable or empty', () => {
  const stored = [{ id: 'c', name: 'Mine', items: [] }];
  assert.deepEqual(parseCollections(JSON.stringify(stored)), stored);
  const warnings = [];
  for (const text of [null, '', '[]', '{"a":1}', 'not json']) {
    const list = parseCollections(text, (err) => warnings.push(err));
    assert.equal(list.length, 1, String(text));
    assert.equal(list[0].name, 'Demo');
    assert.equal(list[0].items[0].name, 'Ejemplo GET');
    assert.equal(list[0].items[0].method, 'GET');
    assert.equal(list[0].items[0].bodyMode, 'none');
    assert.match(list[0].items[0].url, /^https:\/\//);
  }
  assert.equal(warnings.length, 1, 'only the parse failure is reported');
});

test('a clone is a deep copy with a new id and " (copy)" after the name', () => {
  const item = newRequest({ name: 'R', headers: [{ key: 'a', value: '1' }] });
  const copy = cloneRequest(item);
  assert.equal(copy.name, 'R (copy)');
  assert.notEqual(copy.id, item.id);
  copy.headers[0].value = '2';
  assert.equal(item.headers[0].value, '1');
});

test('checks go with the request node, every row, and come back as outcomes beside the answer', () => {
  const rows = [{ target: 'status', op: 'eq', value: 200 }, { enabled: false, target: 'body', op: 'isJson' }];
  const node = toRequestNode(newRequest({ checks: rows }));
  assert.deepEqual(node.config.checks, [
    { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
    { enabled: false, target: 'body', name: '', op: 'isJson', value: '' },
  ]);
  assert.equal('checks' in toRequestNode(newRequest({ checks: [] })).config, false);
  assert.equal('checks' in toSendNode(newRequest()).config, false);

  const answered = readRunAnswer({ data: '{}', ok: true, status: 200, checks: [{ name: 'status == 200', passed: false, actual: 500, message: 'expected 200, got 500' }] });
  assert.deepEqual(answered.checks, [{ name: 'status == 200', passed: false, actual: '500', message: 'expected 200, got 500' }]);
  assert.equal(readRunAnswer({ data: '{}', ok: true, status: 200 }).checks, null);
  assert.equal(readRunAnswer('plain').checks, null);
});
