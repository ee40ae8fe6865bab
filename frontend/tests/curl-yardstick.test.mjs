// The real curl as the yardstick: each command is imported and sent by Tulvar (through serve mode's
// RunEndpoint, as the API client sends) to a local recording server, and run by /usr/bin/curl
// against the same server; both must arrive alike. The same for the commands Copy as cURL writes.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callServe, startServe } from './harness.mjs';
import { parseCurl } from '../src/api/import/curl.js';
import { requestToCurl } from '../src/api/import/to-curl.js';
import { toSendNode } from '../src/api/collections.js';

const CURL = '/usr/bin/curl';

// Headers each client adds by itself, never compared.
const OWN_HEADERS = new Set(['host', 'accept', 'accept-encoding', 'content-length', 'expect', 'connection', 'user-agent']);

let recorder;
let serve;
let folder;
let base;
let file;
const received = [];

before(async () => {
  recorder = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      received.push({ method: req.method, target: req.url, rawHeaders: req.rawHeaders, body: Buffer.concat(chunks) });
      res.end('ok');
    });
  });
  await new Promise((resolve) => recorder.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${recorder.address().port}`;
  folder = await mkdtemp(join(tmpdir(), 'tulvar-curl-'));
  file = join(folder, 'upload.dat');
  await writeFile(file, 'first line\nsecond line\n\u0000\u00ff end');
  serve = await startServe();
});

after(async () => {
  if (serve) await serve.stop();
  if (recorder) await new Promise((resolve) => recorder.close(resolve));
  if (folder) await rm(folder, { recursive: true, force: true });
});

function runCurl(command) {
  return new Promise((resolve, reject) => {
    execFile('bash', ['-c', `${command} -s -o /dev/null`], { env: { PATH: '/usr/bin:/bin', LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' } }, (err, stdout, stderr) => {
      if (err) reject(new Error(`curl failed: ${stderr || err.message}\n${command}`));
      else resolve();
    });
  });
}

async function arrival(send) {
  const before = received.length;
  await send();
  assert.equal(received.length, before + 1, 'exactly one request arrives');
  return received[received.length - 1];
}

// What two arrivals must share: method, target, body bytes (a multipart boundary named the same on
// both sides) and the headers neither client adds by itself. `ownContentType` drops a Content-Type
// that Tulvar adds by itself to a request without a body (its executor always sends one).
function comparable(got, { ownContentType = false } = {}) {
  const headers = [];
  let boundary = null;
  for (let i = 0; i < got.rawHeaders.length; i += 2) {
    const name = got.rawHeaders[i].toLowerCase();
    let value = got.rawHeaders[i + 1];
    if (OWN_HEADERS.has(name)) continue;
    if (name === 'content-type' && ownContentType) continue;
    const m = /^multipart\/form-data; boundary=(.+)$/.exec(value);
    if (name === 'content-type' && m) {
      boundary = m[1];
      value = 'multipart/form-data; boundary=B';
    }
    headers.push(`${name}: ${value}`);
  }
  let body = got.body.toString('latin1');
  if (boundary) body = body.split(boundary).join('B');
  return { method: got.method, target: got.target, headers: headers.sort(), body };
}

function sentHeader(got, name) {
  for (let i = 0; i < got.rawHeaders.length; i += 2) if (got.rawHeaders[i].toLowerCase() === name) return true;
  return false;
}

const sendByTulvar = (request) => callServe(serve.url, 'RunEndpoint', toSendNode(request));

// `command` is what is imported; `shell`, when given, is the same request in bash form for curl
// to run (the cmd form cannot run here). $URL is the recording server, $HOSTPORT the same without
// a scheme, $FILE a file with line ends, a NUL and a byte above 0x7f.
const COMMANDS = [
  { name: 'browser bash GET with encoded query and headers', command: String.raw`curl '$URL/api/items?page=2&q=a%20b&tag=x+y' \
  -H 'accept: application/json' \
  -H 'accept-language: en-US,en;q=0.9' \
  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64)' \
  --compressed` },
  { name: 'browser bash POST JSON with a lower-case content-type', command: String.raw`curl '$URL/api/save' \
  -H 'content-type: application/json' \
  -H 'origin: http://example.test' \
  --data-raw '{"name":"Ada","tags":["a","b"],"note":"it'\''s"}'` },
  {
    name: 'browser cmd POST JSON',
    command: String.raw`curl ^"$URL/api/save?x=1^&y=^%^2F^" ^
  -H ^"content-type: application/json^" ^
  -H ^"x-caret: a^^b^" ^
  --data-raw ^"^{^\^"name^\^":^\^"Ada Lovelace^\^",^\^"n^\^":1^}^" ^
  --compressed`,
    shell: String.raw`curl '$URL/api/save?x=1&y=%2F' -H 'content-type: application/json' -H 'x-caret: a^b' --data-raw '{"name":"Ada Lovelace","n":1}' --compressed`,
  },
  {
    name: 'browser cmd GET with plain quotes and a caret continuation',
    command: String.raw`curl "$URL/list?a=1&b=2" ^
  -H "Accept: text/html" ^
  -H ^"Cookie: k=v; k2=v2^"`,
    shell: String.raw`curl '$URL/list?a=1&b=2' -H 'Accept: text/html' -H 'Cookie: k=v; k2=v2'`,
  },
  { name: 'form login with explicit type', command: String.raw`curl '$URL/login' -X POST -H 'Content-Type: application/x-www-form-urlencoded' --data-raw 'user=a&pass=b%26c'` },
  { name: 'documentation: several -d joined, basic user with empty password', command: String.raw`curl $URL/v1/charges \
  -u sk_test_123: \
  -d amount=2000 \
  -d currency=usd \
  -d "description=Charge for it"` },
  { name: 'default POST and form type from -d', command: String.raw`curl -d 'a=1' -d 'b=2 3' $URL/form` },
  { name: '--data-urlencode in its three forms', command: String.raw`curl $URL/enc --data-urlencode 'q=hello world&x=1' --data-urlencode '=only value/€' --data-urlencode 'plain text' -d raw=1` },
  { name: '-G puts the data in the query', command: String.raw`curl -G $URL/search?lang=es -d q=tulvar -d page=2 --data-urlencode 'tag=a/b c'` },
  { name: 'multipart text and file parts', command: String.raw`curl -F 'name=Ada' -F 'file=@$FILE' $URL/upload` },
  { name: 'multipart string part that looks like a file', command: String.raw`curl -F 'note=x y' --form-string 'raw=@notafile;type=x' $URL/upload2` },
  { name: 'HEAD with -I', command: String.raw`curl -I $URL/head` },
  { name: 'user agent, referer and cookie options', command: String.raw`curl -A 'Agent/2.0 (test)' -e 'https://ref.example/page' -b 'sid=abc; theme=dark' $URL/meta` },
  { name: 'options that change nothing are ignored', command: String.raw`curl -L -s -S -v --max-time 10 --retry 2 -o /dev/null -w '%{http_code}' $URL/ignored` },
  { name: '--url and DELETE', command: String.raw`curl --url $URL/item/7 -X DELETE` },
  { name: 'bundled and attached short options, repeated headers', command: String.raw`curl -sSXPATCH -H 'X-Trace: 1' -H 'X-Trace: 2' -HContent-Type:application/json $URL/patch -d '{"op":"x"}'` },
  { name: "$'...' escapes", command: String.raw`curl $URL/ansi --data-binary $'line1\nline2\ttab \x41\u00e9 \'q\' \\ \101'` },
  { name: 'double quotes with escapes and a literal dollar', command: String.raw`curl "$URL/dq" -H "X-Quote: say \"hi\" \$HOME \`cmd\` \z" -d "a=b\\c"` },
  { name: 'binary body from a file', command: String.raw`curl --data-binary @$FILE $URL/bin -H 'Content-Type: application/octet-stream'` },
  { name: '--json', command: String.raw`curl $URL/json --json '{"k":[1,2]}'` },
  { name: 'OAuth bearer option', command: String.raw`curl --oauth2-bearer tok.en-1 $URL/oauth` },
  { name: '--data-raw keeps a leading @, PUT', command: String.raw`curl -X PUT $URL/put --data-raw '@notafile'` },
  { name: 'header with an empty value, URL without a scheme', command: String.raw`curl -H 'X-Empty;' $HOSTPORT/noscheme` },
  { name: 'mixed quoting in one word', command: String.raw`curl $URL/'mix'"ed"\%41path?a=$'b\x2fc' -H X-A:\ 1` },
];

test('imported curl commands arrive as curl itself sends them', { skip: !existsSync(CURL) && `${CURL} is absent` }, async () => {
  assert.ok(COMMANDS.length >= 20);
  for (const entry of COMMANDS) {
    const fill = (text) => text.replaceAll('$URL', base).replaceAll('$HOSTPORT', base.slice('http://'.length)).replaceAll('$FILE', file);
    const { request } = parseCurl(fill(entry.command));
    const ours = await arrival(() => sendByTulvar(request));
    const theirs = await arrival(() => runCurl(fill(entry.shell || entry.command)));
    const ownContentType = !sentHeader(theirs, 'content-type') && ours.body.length === 0;
    assert.deepEqual(comparable(ours, { ownContentType }), comparable(theirs), entry.name);
    // User-Agent counts when the command sets it.
    if (/user-agent|-A /i.test(entry.command)) {
      const agent = (got) => got.rawHeaders[got.rawHeaders.findIndex((h, i) => i % 2 === 0 && h.toLowerCase() === 'user-agent') + 1];
      assert.equal(agent(ours), agent(theirs), `${entry.name}: user agent`);
    }
  }
});

const ITEMS = [
  { name: 'json with bearer and a lower-case content-type row', method: 'POST', url: '$URL/a?q=a%20b', bodyMode: 'json', bodyText: '{"x":"it\'s"}', headers: [{ key: 'content-type', value: 'application/vnd.api+json' }], auth: { type: 'bearer', token: 't0k' } },
  { name: 'urlencoded rows with basic', method: 'PUT', url: '$URL/form', bodyMode: 'urlencoded', bodyUrlEncoded: [{ key: 'a b', value: 'c&d=e' }, { key: 'ü', value: '~x' }], auth: { type: 'basic', user: 'us er', pass: 'p:w' } },
  { name: 'multipart text and file parts', method: 'POST', url: '$URL/mp', bodyMode: 'formdata', bodyFormData: [{ key: 't', value: '@looks;like=a file', partType: 'text' }, { key: 'f', value: '$FILE', partType: 'file' }] },
  { name: 'binary file', method: 'POST', url: '$URL/bin', bodyMode: 'binary', binaryRef: '$FILE' },
  { name: 'query rows and an API key in the query', method: 'GET', url: '$URL/q?keep=%7e', params: [{ key: 'keep', value: '~' }, { key: 'new', value: 'a b&c' }], auth: { type: 'apikey', apiKeyKey: 'api key', apiKeyValue: 'v/1', apiKeyIn: 'query' } },
  { name: 'API key in a header, empty header value', method: 'DELETE', url: '$URL/d', headers: [{ key: 'x-empty', value: '' }], auth: { type: 'apikey', apiKeyKey: 'x-api-key', apiKeyValue: 'secret', apiKeyIn: 'header' } },
  { name: 'sparql', method: 'POST', url: '$URL/sparql', bodyMode: 'sparql', bodyText: 'SELECT * WHERE { ?s ?p ?o }' },
  { name: 'xml text with quotes and newlines', method: 'PATCH', url: '$URL/x', bodyMode: 'xml', bodyText: '<a b="1">\n  it\'s\n</a>' },
  { name: 'HEAD', method: 'HEAD', url: '$URL/h' },
  { name: 'braces in the URL', method: 'GET', url: '$URL/p?j={"a":[1]}' },
];

test("Copy as cURL's command arrives as Tulvar's own send did", { skip: !existsSync(CURL) && `${CURL} is absent` }, async () => {
  for (const entry of ITEMS) {
    const fill = (value) => (typeof value === 'string' ? value.replaceAll('$URL', base).replaceAll('$FILE', file) : value);
    const item = JSON.parse(JSON.stringify(entry), (key, value) => fill(value));
    const ours = await arrival(() => sendByTulvar(item));
    const command = requestToCurl(item);
    const theirs = await arrival(() => runCurl(command));
    assert.deepEqual(comparable(theirs), comparable(ours), `${entry.name}\n${command}`);
  }
});
