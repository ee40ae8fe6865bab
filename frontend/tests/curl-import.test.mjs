// The curl reader and writer without a browser: word splitting in bash and cmd forms, option
// rules, the report, refusals; the import formats and environment naming.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bashWords, cmdWords, curlNodeConfig, importText, parseCurl } from '../src/api/import/curl.js';
import { detectFormat, IMPORT_FORMATS, withEnvironment } from '../src/api/import/formats.js';
import { shellQuote, requestToCurl } from '../src/api/import/to-curl.js';

test('bash words: quotes, $\'...\' escapes, continuations and what ends the command', () => {
  const cases = [
    [String.raw`curl 'a b' "c d" e\ f`, ['curl', 'a b', 'c d', 'e f']],
    [String.raw`curl 'it'\''s' "say \"hi\" \$x \z" $'\x41\u00e9\101\n\t\'\\' $'\cA'`, ['curl', "it's", 'say "hi" $x \\z', 'Aé\x41\n\t\'\\', '\x01']],
    ['curl -H a \\\n  -d b', ['curl', '-H', 'a', '-d', 'b']],
    ['curl "multi\\\nline" ""', ['curl', 'multiline', '']],
    ['curl x # a comment\n', ['curl', 'x']],
    ["curl 'q|x' a|jq .", ['curl', 'q|x', 'a']],
    ["curl a > out.txt", ['curl', 'a']],
  ];
  for (const [text, words] of cases) assert.deepEqual(bashWords(text).words, words, text);
  assert.equal(bashWords("curl a | jq").ended, true);
  assert.equal(bashWords("curl 'a|b'").ended, false);
});

test('cmd words: ^ escapes, ^ continuations and the C runtime quote rules', () => {
  const cases = [
    ['curl ^"http://h/p?a=1^&b=2^" ^\n  -H ^"x: y^"', ['curl', 'http://h/p?a=1&b=2', '-H', 'x: y']],
    ['curl ^"^{^\\^"a^\\^":1^}^"', ['curl', '{"a":1}']],
    ['curl "a^b" ^^ c^\r\nd', ['curl', 'a^b', '^', 'cd']],
    ['curl "a ""q"" b" x\\\\y \\\\"z w"', ['curl', 'a "q" b', 'x\\\\y', '\\z w']],
    ['curl ^"%^PATH%^"', ['curl', '%PATH%']],
  ];
  for (const [text, words] of cases) assert.deepEqual(cmdWords(text).words, words, text);
});

test('method, URL, headers and body follow curl\'s rules', () => {
  const cases = [
    ['curl http://h/p', { method: 'GET', url: 'http://h/p', bodyMode: 'none' }],
    ['curl h/p', { method: 'GET', url: 'http://h/p' }],
    ['curl -d a=1 -d b=2 http://h', { method: 'POST', bodyMode: 'text', bodyText: 'a=1&b=2', headers: [{ key: 'Content-Type', value: 'application/x-www-form-urlencoded' }] }],
    ['curl -G -d a=1 -d b=2 http://h?x=0#f', { method: 'GET', url: 'http://h?x=0&a=1&b=2#f', bodyMode: 'none' }],
    ['curl -I http://h', { method: 'HEAD' }],
    ['curl -X PUT -d x http://h', { method: 'PUT' }],
    ['curl -XDELETE http://h', { method: 'DELETE' }],
    ["curl -H 'content-type: application/json' -d '{\"a\":1}' http://h", { bodyMode: 'json', bodyText: '{"a":1}', headers: [{ key: 'content-type', value: 'application/json' }] }],
    ["curl -H 'Content-Type: text/xml' --data-binary '<a/>' http://h", { bodyMode: 'xml' }],
    ['curl --json \'{"k":1}\' http://h', { method: 'POST', bodyMode: 'json', headers: [{ key: 'Content-Type', value: 'application/json' }, { key: 'Accept', value: 'application/json' }] }],
    ["curl --data-urlencode 'q=a b&c' --data-urlencode '=x/y' --data-urlencode 'z~' http://h", { bodyText: 'q=a+b%26c&x%2Fy&z~' }],
    ['curl --data-binary @/tmp/f.bin http://h', { bodyMode: 'binary', binaryRef: '/tmp/f.bin', method: 'POST' }],
    ["curl --data-raw '@literal' http://h", { bodyMode: 'text', bodyText: '@literal' }],
    ['curl -F a=1 -F f=@/tmp/x.png http://h', { method: 'POST', bodyMode: 'formdata', bodyFormData: [{ key: 'a', value: '1', partType: 'text' }, { key: 'f', value: '/tmp/x.png', partType: 'file' }] }],
    ['curl -T /tmp/up http://h', { method: 'PUT', bodyMode: 'binary', binaryRef: '/tmp/up' }],
    ["curl -H 'X-Empty;' -H 'Accept:' -H 'A:  b' http://h", { headers: [{ key: 'X-Empty', value: '' }, { key: 'A', value: 'b' }] }],
    ["curl -A ua/1 -e 'http://r;auto' -b 'a=1; b=2' http://h", { headers: [{ key: 'User-Agent', value: 'ua/1' }, { key: 'Referer', value: 'http://r' }, { key: 'Cookie', value: 'a=1; b=2' }] }],
    ['curl -u user:p:w http://h', { auth: { type: 'basic', user: 'user', pass: 'p:w' } }],
    ['curl --oauth2-bearer tok http://h', { auth: { type: 'bearer', token: 'tok' } }],
    ["curl 'http://h/p?q=a%20b&r=x+y&flag'", { params: [{ key: 'q', value: 'a b' }, { key: 'r', value: 'x y' }, { key: 'flag', value: '' }] }],
  ];
  for (const [command, expected] of cases) {
    const { request } = parseCurl(command);
    for (const [field, value] of Object.entries(expected)) {
      if (field === 'auth') {
        for (const [k, v] of Object.entries(value)) assert.equal(request.auth[k], v, `${command}: auth.${k}`);
      } else {
        assert.deepEqual(request[field], value, `${command}: ${field}`);
      }
    }
  }
});

test('the report names unknown options and what was not carried; ignored options say nothing', () => {
  const { report } = parseCurl("curl -sSL -v -o out --compressed -k --frob -Z --proxy http://p:1 -b jar.txt -F 'a=1;type=text/x' http://h http://other");
  assert.equal(report.requests, 1);
  const what = report.notCarried.map((x) => x.what).join(' | ');
  assert.match(what, /-k/);
  assert.match(what, /--proxy/);
  assert.match(what, /jar\.txt/);
  assert.match(what, /parte a/);
  const warnings = report.warnings.join(' | ');
  assert.match(warnings, /--frob/);
  assert.match(warnings, /2 URL/);
  assert.doesNotMatch(warnings, /-s|-L|-v|-o|compressed|-Z/);
  assert.deepEqual(parseCurl('curl http://h').report, { requests: 1, notCarried: [], warnings: [] });
});

test('a command that cannot be read is refused with a message', () => {
  const cases = [
    ['', /vacío/],
    ['wget http://h', /no es un comando curl/],
    ["curl 'http://h", /comilla sin cerrar/],
    ['curl "http://h', /comilla sin cerrar/],
    ["curl $'http://h", /comilla sin cerrar/],
    ['curl -H', /Falta el valor de la opción -H/],
    ['curl -s -v', /no tiene URL/],
  ];
  for (const [command, message] of cases) assert.throws(() => parseCurl(command), message, command);
});

test('a node config keeps the query in its URL and carries credentials in its own names', () => {
  const { request } = parseCurl("curl -u a:b 'http://h/p?x=1' -H 'X: y' -d 'z'");
  const config = curlNodeConfig(request);
  assert.equal(config.url, 'http://h/p?x=1');
  assert.deepEqual(config.params, []);
  assert.equal(config.method, 'POST');
  assert.deepEqual(config.auth, { ...config.auth, type: 'basic', basicUser: 'a', basicPass: 'b' });
  assert.equal(config.body.mode, 'text');
  assert.equal(config.body.text, 'z');
});

test('a written command reads back to the same request', () => {
  const item = {
    method: 'POST', url: "http://h/p?a=it's", bodyMode: 'json', bodyText: '{"q":"it\'s \\n"}',
    headers: [{ key: 'x-a', value: 'b c' }], params: [], auth: { type: 'basic', user: 'u', pass: "p'w" },
  };
  const command = requestToCurl(item);
  assert.match(command, /^curl 'http:\/\/h\/p\?a=it'\\''s' \\\n {2}-X POST \\\n/);
  const { request } = parseCurl(command);
  assert.equal(request.url, item.url);
  assert.equal(request.bodyText, item.bodyText);
  assert.deepEqual(request.auth, { ...request.auth, type: 'basic', user: 'u', pass: "p'w" });
  assert.deepEqual(request.headers.map((h) => [h.key, h.value]), [['X-A', 'b c'], ['Content-Type', 'application/json']]);
  assert.equal(shellQuote("a'b"), "'a'\\''b'");
  assert.equal(shellQuote('plain/path-1.txt'), 'plain/path-1.txt');
});

test('the import formats: detection, a curl import, our own collections, a new environment name', async () => {
  const own = JSON.stringify({ name: 'Mine', items: [{ name: 'r' }] });
  assert.equal(detectFormat('  curl http://h')?.id, 'curl');
  assert.equal(detectFormat(own)?.id, 'tulvar');
  assert.equal(detectFormat('{"info":{},"item":[]}'), null);
  assert.equal(detectFormat('hello'), null);
  for (const format of IMPORT_FORMATS) assert.equal(typeof (await format.load()).importText, 'function', format.id);

  const curl = await importText('curl -X POST http://h/x -d a');
  assert.equal(curl.collections.length, 1);
  assert.equal(curl.collections[0].items[0].method, 'POST');
  assert.equal(curl.environment, null);
  const mine = await (await IMPORT_FORMATS.find((f) => f.id === 'tulvar').load()).importText(own);
  assert.equal(mine.report.requests, 1);
  assert.ok(mine.collections[0].items[0].id);

  const current = { Active: 'dev', Environments: { dev: { Variables: {} }, Api: { Variables: {} }, 'Api (2)': { Variables: {} } } };
  const { environments, name } = withEnvironment(current, { name: 'Api', variables: [{ name: 'baseUrl', value: 'http://h', sensitive: false }, { name: 'key', value: 's', sensitive: true }] });
  assert.equal(name, 'Api (3)');
  assert.equal(environments.Active, 'dev');
  assert.deepEqual(environments.Environments['Api (3)'], { Variables: { baseUrl: { Value: 'http://h', SensitiveData: false }, key: { Value: 's', SensitiveData: true } } });
  assert.deepEqual(Object.keys(current.Environments), ['dev', 'Api', 'Api (2)']);
});
