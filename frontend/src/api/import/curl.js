// Reads a curl command line, as a browser's "copy as cURL" or an API's documentation writes it, into
// a request of the API client (and into an EndPoint node's config). Pure: no DOM, no files read; a
// file the command names stays a file reference that the backend reads when the request is sent.

import { t } from '../../core/i18n.js';
import { newId } from '../../core/ids.js';
import { newRequest, toRequestNode } from '../collections.js';
import { looksLikeCurl } from './curl-detect.js';

export class CurlError extends Error {}

const fail = (key, values) => { throw new CurlError(t(key, values)); };

// ---- words, as bash reads them ----

const ANSI_SIMPLE = { n: '\n', t: '\t', r: '\r', a: '\x07', b: '\b', e: '\x1b', E: '\x1b', f: '\f', v: '\v', '\\': '\\', "'": "'", '"': '"', '?': '?' };

// The body of $'...' from `at` (just after the opening quote): its text and the index after the
// closing quote.
function ansiQuoted(text, at) {
  let out = '';
  let i = at;
  while (i < text.length) {
    const c = text[i];
    if (c === "'") return { out, next: i + 1 };
    if (c !== '\\' || i + 1 >= text.length) { out += c; i += 1; continue; }
    const n = text[i + 1];
    if (n in ANSI_SIMPLE) { out += ANSI_SIMPLE[n]; i += 2; continue; }
    let m;
    if ((m = /^x([0-9a-fA-F]{1,2})/.exec(text.slice(i + 1, i + 4)))) {
      out += String.fromCharCode(parseInt(m[1], 16));
      i += 1 + m[0].length;
    } else if ((m = /^u([0-9a-fA-F]{1,4})/.exec(text.slice(i + 1, i + 6)))) {
      out += String.fromCodePoint(parseInt(m[1], 16));
      i += 1 + m[0].length;
    } else if ((m = /^U([0-9a-fA-F]{1,8})/.exec(text.slice(i + 1, i + 10)))) {
      const code = parseInt(m[1], 16);
      out += code <= 0x10ffff ? String.fromCodePoint(code) : '\ufffd';
      i += 1 + m[0].length;
    } else if ((m = /^[0-7]{1,3}/.exec(text.slice(i + 1, i + 4)))) {
      out += String.fromCharCode(parseInt(m[0], 8) & 0xff);
      i += 1 + m[0].length;
    } else if (n === 'c' && i + 2 < text.length) {
      out += String.fromCharCode(text.charCodeAt(i + 2) & 0x1f);
      i += 3;
    } else {
      out += `\\${n}`;
      i += 2;
    }
  }
  return fail('curl.error.unclosedQuote');
}

const BLANK = /[ \t\r\n]/;
// Where the shell would end the command: a pipe, a list, a redirection.
const COMMAND_END = /[|;&<>]/;

// The command's words as bash splits them. `ended` is true when the text went on after the
// command (a pipe into another program, a redirection): that part is not curl's.
export function bashWords(text) {
  const words = [];
  let word = null;
  let i = 0;
  let ended = false;
  const push = (s) => { word = (word ?? '') + s; };
  while (i < text.length) {
    const c = text[i];
    if (c === '\\') {
      if (text[i + 1] === '\n') { i += 2; continue; }
      if (text[i + 1] === '\r' && text[i + 2] === '\n') { i += 3; continue; }
      if (i + 1 < text.length) push(text[i + 1]);
      i += 2;
    } else if (c === "'") {
      const close = text.indexOf("'", i + 1);
      if (close < 0) fail('curl.error.unclosedQuote');
      push(text.slice(i + 1, close));
      i = close + 1;
    } else if (c === '$' && text[i + 1] === "'") {
      const { out, next } = ansiQuoted(text, i + 2);
      push(out);
      i = next;
    } else if (c === '"' || (c === '$' && text[i + 1] === '"')) {
      i += c === '$' ? 2 : 1;
      let out = '';
      for (;;) {
        if (i >= text.length) fail('curl.error.unclosedQuote');
        const d = text[i];
        if (d === '"') { i += 1; break; }
        if (d === '\\' && i + 1 < text.length) {
          const n = text[i + 1];
          if (n === '\n') { i += 2; continue; }
          if ('$`"\\'.includes(n)) { out += n; i += 2; continue; }
        }
        out += d;
        i += 1;
      }
      push(out);
    } else if (BLANK.test(c)) {
      if (word !== null) { words.push(word); word = null; }
      i += 1;
    } else if (c === '#' && word === null) {
      const lineEnd = text.indexOf('\n', i);
      i = lineEnd < 0 ? text.length : lineEnd;
    } else if (COMMAND_END.test(c)) {
      ended = true;
      break;
    } else {
      push(c);
      i += 1;
    }
  }
  if (word !== null) words.push(word);
  return { words, ended };
}

// The command's words as cmd.exe and then the C runtime split them: first cmd takes away its
// escapes (^X is X, ^ at a line's end joins the next line, nothing is special inside "..."), then
// the program's argument rules apply (quotes group, \" is a quote, backslashes double before one).
export function cmdWords(text) {
  let line = '';
  let quoted = false;
  let ended = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"') quoted = false;
      line += c;
    } else if (c === '^') {
      let j = i + 1;
      if (text[j] === '\r' && text[j + 1] === '\n') j += 2;
      else if (text[j] === '\n') j += 1;
      else if (j >= text.length) break;
      else { line += text[j]; i = j; continue; }
      // A caret at a line's end: the line goes on, and the next character is taken as it is.
      if (j < text.length) line += text[j];
      i = j;
    } else if (c === '"') {
      quoted = true;
      line += c;
    } else if ((c === '|' || c === '&' || c === '>' || c === '<')) {
      ended = true;
      break;
    } else {
      line += c;
    }
  }
  const words = [];
  let word = null;
  let inQuotes = false;
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (c === '\\') {
      let n = 0;
      while (line[i + n] === '\\') n += 1;
      if (line[i + n] === '"') {
        word = (word ?? '') + '\\'.repeat(Math.floor(n / 2));
        if (n % 2 === 1) { word += '"'; i += n; continue; }
        i += n - 1;
        continue;
      }
      word = (word ?? '') + '\\'.repeat(n);
      i += n - 1;
    } else if (c === '"') {
      if (inQuotes && line[i + 1] === '"') { word = (word ?? '') + '"'; i += 1; continue; }
      inQuotes = !inQuotes;
      word = word ?? '';
    } else if (!inQuotes && BLANK.test(c)) {
      if (word !== null) { words.push(word); word = null; }
    } else {
      word = (word ?? '') + c;
    }
  }
  if (inQuotes) fail('curl.error.unclosedQuote');
  if (word !== null) words.push(word);
  return { words, ended };
}

// Browsers offer the cmd form with every quote written ^" and lines ending in ^.
export function looksLikeCmd(text) {
  return /\^"/.test(text) || /\^\r?\n/.test(text);
}

export { looksLikeCurl };

// ---- options ----

// Options that take a value and change nothing that is sent; switches of the same kind.
const IGNORED_WITH_VALUE = new Set([
  '-o', '--output', '-w', '--write-out', '-m', '--max-time', '--connect-timeout', '--retry', '--retry-delay',
  '--retry-max-time', '-c', '--cookie-jar', '-D', '--dump-header', '--stderr', '--trace', '--trace-ascii',
  '-y', '--speed-time', '-Y', '--speed-limit', '--limit-rate', '--max-redirs', '--max-filesize', '--output-dir',
  '--keepalive-time', '--expect100-timeout', '--happy-eyeballs-timeout-ms', '-C', '--continue-at',
  '--create-file-mode', '--parallel-max', '--trace-config',
]);
const IGNORED_SWITCHES = new Set([
  '-s', '--silent', '-S', '--show-error', '-v', '--verbose', '-i', '--include', '-O', '--remote-name',
  '-L', '--location', '--compressed', '-f', '--fail', '--fail-with-body', '-#', '--progress-bar',
  '-N', '--no-buffer', '-g', '--globoff', '--http1.1', '--http2', '--http2-prior-knowledge', '--http1.0', '-0',
  '--tr-encoding', '--no-keepalive', '--tcp-nodelay', '-J', '--remote-header-name', '--create-dirs',
  '-Z', '--parallel', '--no-progress-meter', '--raw', '--location-trusted', '--ssl-reqd', '--ssl', '-q', '--disable',
  '--basic', '--path-as-is', '--no-sessionid', '--styled-output', '--no-styled-output',
]);
// Switches taken for their effect on the request.
const SWITCHES = new Set(['-G', '--get', '-I', '--head', '-k', '--insecure']);
// Options with a value taken for their effect.
const WITH_VALUE = new Set([
  '-X', '--request', '-H', '--header', '-d', '--data', '--data-raw', '--data-ascii', '--data-binary',
  '--data-urlencode', '-F', '--form', '--form-string', '-u', '--user', '-A', '--user-agent', '-e', '--referer',
  '-b', '--cookie', '--url', '--json', '--oauth2-bearer', '-T', '--upload-file',
]);
// Options with a value that change the request in a way the stored request cannot hold.
const NOT_CARRIED_WITH_VALUE = new Set([
  '-x', '--proxy', '-U', '--proxy-user', '-E', '--cert', '--key', '--cacert', '--capath', '--resolve',
  '--connect-to', '--interface', '--aws-sigv4', '--unix-socket', '--abstract-unix-socket', '-K', '--config',
  '--proxy-header', '-r', '--range', '-z', '--time-cond', '--pass', '--cert-type', '--key-type',
]);
const NOT_CARRIED_SWITCHES = new Set(['--digest', '--ntlm', '--negotiate', '--anyauth', '-4', '--ipv4', '-6', '--ipv6', '-n', '--netrc']);

const SHORT_WITH_VALUE = new Set([...WITH_VALUE, ...IGNORED_WITH_VALUE, ...NOT_CARRIED_WITH_VALUE]
  .filter((o) => /^-[^-]$/.test(o)).map((o) => o[1]));

// curl's --data-urlencode escaping: everything but letters, digits and -._~ as %XX (UTF-8), and a
// blank as "+".
function formEscape(value) {
  return encodeURIComponent(value).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`).replace(/%20/g, '+');
}

function headerRow(line) {
  const colon = line.indexOf(':');
  if (colon < 0) {
    // "Name;" sends the header with no value.
    if (line.endsWith(';')) return { key: line.slice(0, -1).trim(), value: '' };
    return null;
  }
  return { key: line.slice(0, colon).trim(), value: line.slice(colon + 1).replace(/^[ \t]+/, '') };
}

const lower = (s) => s.toLowerCase();

function nameFor(method, url) {
  let path = url;
  const m = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*([^?#]*)/i.exec(url);
  if (m) path = m[1] || '/';
  return `${method} ${path}`;
}

function decodeOr(value) {
  try {
    return decodeURIComponent(value.replace(/\+/g, ' '));
  } catch {
    return value;
  }
}

// The query rows of a URL, decoded as a form would be.
function queryRows(url) {
  const cut = url.split('#')[0];
  const at = cut.indexOf('?');
  if (at < 0) return [];
  return cut.slice(at + 1).split('&').filter((pair) => pair !== '').map((pair) => {
    const eq = pair.indexOf('=');
    return eq < 0 ? { key: decodeOr(pair), value: '' } : { key: decodeOr(pair.slice(0, eq)), value: decodeOr(pair.slice(eq + 1)) };
  });
}

function withQuery(url, query) {
  if (!query) return url;
  const hashAt = url.indexOf('#');
  const base = hashAt < 0 ? url : url.slice(0, hashAt);
  const fragment = hashAt < 0 ? '' : url.slice(hashAt);
  return base + (base.includes('?') ? '&' : '?') + query + fragment;
}

function report() {
  return { requests: 1, notCarried: [], warnings: [] };
}

function noteNotCarried(rep, what) {
  const found = rep.notCarried.find((x) => x.what === what);
  if (found) found.count += 1;
  else rep.notCarried.push({ what, count: 1 });
}

// Reads one curl command. Gives { request, report }, the request in the API client's stored form;
// throws CurlError, with a message for the user, when the text is not a curl command it can read.
export function parseCurl(text) {
  if (typeof text !== 'string' || text.trim() === '') fail('curl.error.empty');
  const source = text.trim();
  const { words, ended } = looksLikeCmd(source) ? cmdWords(source) : bashWords(source);
  if (words.length === 0 || !/(^|[/\\])curl(\.exe)?$/i.test(words[0])) fail('curl.error.notCurl');
  const rep = report();
  if (ended) rep.warnings.push(t('curl.warn.afterCommand'));

  let method = '';
  const urls = [];
  const headers = [];
  const data = []; // { text } or { file, strip } pieces, joined by "&"
  const form = [];
  let dataKind = null; // 'data' | 'json'
  let get = false;
  let head = false;
  let upload = null;
  let auth = null;

  const takeData = (option, value) => {
    if (option === '--data-urlencode') {
      const eq = value.indexOf('=');
      const atSign = value.indexOf('@');
      if (atSign >= 0 && (eq < 0 || atSign < eq)) {
        noteNotCarried(rep, t('curl.notCarried.urlencodeFile', { file: value.slice(atSign + 1) }));
        return;
      }
      if (eq < 0) data.push({ text: formEscape(value) });
      else if (eq === 0) data.push({ text: formEscape(value.slice(1)) });
      else data.push({ text: `${value.slice(0, eq)}=${formEscape(value.slice(eq + 1))}` });
      return;
    }
    const fileAllowed = option !== '--data-raw';
    if (fileAllowed && value.startsWith('@') && value.length > 1) {
      data.push({ file: value.slice(1), strip: option !== '--data-binary' && option !== '--json' });
      return;
    }
    data.push({ text: value });
  };

  for (let i = 1; i < words.length; i += 1) {
    let word = words[i];
    let value;
    if (!word.startsWith('-') || word === '-') {
      urls.push(word);
      continue;
    }
    let option = word;
    if (!word.startsWith('--') && word.length > 2) {
      // Bundled short options (-sSL), or a short option with its value attached (-XPOST).
      let j = 1;
      for (; j < word.length; j += 1) {
        const letter = word[j];
        if (SHORT_WITH_VALUE.has(letter)) {
          option = `-${letter}`;
          if (j + 1 < word.length) value = word.slice(j + 1);
          break;
        }
        const single = `-${letter}`;
        if (j < word.length - 1) {
          if (SWITCHES.has(single)) {
            if (single === '-G') get = true;
            else if (single === '-I') head = true;
            else noteNotCarried(rep, t('curl.notCarried.insecure'));
          } else if (!IGNORED_SWITCHES.has(single) && !NOT_CARRIED_SWITCHES.has(single)) {
            rep.warnings.push(t('curl.warn.unknownOption', { option: single }));
          }
        } else {
          option = single;
        }
      }
    }
    const needsValue = WITH_VALUE.has(option) || IGNORED_WITH_VALUE.has(option) || NOT_CARRIED_WITH_VALUE.has(option);
    if (needsValue && value === undefined) {
      if (i + 1 >= words.length) fail('curl.error.missingValue', { option });
      i += 1;
      value = words[i];
    }
    switch (option) {
      case '-X': case '--request': method = value; break;
      case '-H': case '--header': {
        if (value.startsWith('@')) { noteNotCarried(rep, t('curl.notCarried.headerFile', { file: value.slice(1) })); break; }
        const row = headerRow(value);
        // "Name:" with nothing after it takes away a header curl would send: nothing to add.
        if (row && row.key && (row.value !== '' || value.trim().endsWith(';'))) headers.push(row);
        break;
      }
      case '-d': case '--data': case '--data-ascii': case '--data-binary': case '--data-raw': case '--data-urlencode':
        dataKind = dataKind || 'data';
        takeData(option, value);
        break;
      case '--json':
        dataKind = 'json';
        takeData(option, value);
        break;
      case '-F': case '--form': case '--form-string': form.push({ option, value }); break;
      case '-u': case '--user': {
        const colon = value.indexOf(':');
        if (colon < 0) rep.warnings.push(t('curl.warn.noPassword'));
        auth = { type: 'basic', user: colon < 0 ? value : value.slice(0, colon), pass: colon < 0 ? '' : value.slice(colon + 1) };
        break;
      }
      case '--oauth2-bearer': auth = { type: 'bearer', token: value }; break;
      case '-A': case '--user-agent': headers.push({ key: 'User-Agent', value }); break;
      case '-e': case '--referer': {
        const ref = value.replace(/;auto$/, '');
        if (ref) headers.push({ key: 'Referer', value: ref });
        break;
      }
      case '-b': case '--cookie':
        if (value.includes('=')) headers.push({ key: 'Cookie', value });
        else noteNotCarried(rep, t('curl.notCarried.cookieFile', { file: value }));
        break;
      case '--url': urls.push(value); break;
      case '-T': case '--upload-file': upload = value; break;
      case '-G': case '--get': get = true; break;
      case '-I': case '--head': head = true; break;
      case '-k': case '--insecure': noteNotCarried(rep, t('curl.notCarried.insecure')); break;
      default:
        if (IGNORED_SWITCHES.has(option) || IGNORED_WITH_VALUE.has(option)) break;
        if (NOT_CARRIED_SWITCHES.has(option) || NOT_CARRIED_WITH_VALUE.has(option)) {
          noteNotCarried(rep, t('curl.notCarried.option', { option }));
          break;
        }
        rep.warnings.push(t('curl.warn.unknownOption', { option }));
    }
  }

  if (urls.length === 0) fail('curl.error.noUrl');
  if (urls.length > 1) rep.warnings.push(t('curl.warn.manyUrls', { count: urls.length }));
  let url = urls[0];
  // curl takes a URL without a scheme as http.
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(url)) url = `http://${url}`;

  const hasHeader = (name) => headers.some((h) => lower(h.key) === lower(name));
  const request = newRequest({ url, params: [], headers, bodyMode: 'none' });

  if (auth && auth.type === 'basic') request.auth = { ...request.auth, type: 'basic', user: auth.user, pass: auth.pass };
  if (auth && auth.type === 'bearer') request.auth = { ...request.auth, type: 'bearer', token: auth.token };

  const files = data.filter((piece) => piece.file !== undefined);
  const joined = () => data.filter((piece) => piece.text !== undefined).map((piece) => piece.text).join('&');
  if (files.length > 0 && data.length > 1) {
    for (const piece of files) noteNotCarried(rep, t('curl.notCarried.dataFile', { file: piece.file }));
  }

  let defaultMethod = 'GET';
  if (get && data.length > 0) {
    // curl appends -G data through its URL parser, which writes the escapes' hex digits in lower case.
    request.url = withQuery(request.url, joined().replace(/%[0-9A-F]{2}/g, (escape) => escape.toLowerCase()));
  } else if (data.length > 0) {
    defaultMethod = 'POST';
    if (dataKind === 'json') {
      if (!hasHeader('Content-Type')) headers.push({ key: 'Content-Type', value: 'application/json' });
      if (!hasHeader('Accept')) headers.push({ key: 'Accept', value: 'application/json' });
    } else if (!hasHeader('Content-Type')) {
      headers.push({ key: 'Content-Type', value: 'application/x-www-form-urlencoded' });
    }
    if (files.length === 1 && data.length === 1) {
      request.bodyMode = 'binary';
      request.binaryRef = files[0].file;
      rep.warnings.push(t(files[0].strip ? 'curl.warn.fileBodyStrip' : 'curl.warn.fileBody', { file: files[0].file }));
    } else {
      const type = lower(headers.find((h) => lower(h.key) === 'content-type')?.value || '');
      request.bodyMode = /json/.test(type) ? 'json' : /xml/.test(type) ? 'xml' : 'text';
      request.bodyText = joined();
    }
  } else if (form.length > 0) {
    defaultMethod = 'POST';
    request.bodyMode = 'formdata';
    request.bodyFormData = form.map(({ option, value }) => formPart(option, value, rep)).filter(Boolean);
  } else if (upload !== null) {
    defaultMethod = 'PUT';
    request.bodyMode = 'binary';
    request.binaryRef = upload;
    rep.warnings.push(t('curl.warn.fileBody', { file: upload }));
  }
  if (head) defaultMethod = 'HEAD';
  request.method = method || defaultMethod;
  request.params = queryRows(request.url);
  request.name = nameFor(request.method, request.url);
  return { request, report: rep };
}

// One -F part: name=value, name=@file (a file part), name=<file (the file's text: not carried),
// with ;type= and ;filename= after it. --form-string takes the value as it is.
function formPart(option, spec, rep) {
  const eq = spec.indexOf('=');
  if (eq <= 0) { rep.warnings.push(t('curl.warn.badForm', { part: spec })); return null; }
  const key = spec.slice(0, eq);
  let value = spec.slice(eq + 1);
  if (option === '--form-string') return { key, value, partType: 'text' };
  let file = false;
  if (value.startsWith('@')) { file = true; value = value.slice(1); }
  else if (value.startsWith('<')) { noteNotCarried(rep, t('curl.notCarried.formText', { part: key })); return null; }
  // Only what follows the value's first ";" is read as the part's settings.
  const semi = value.indexOf(';');
  if (semi >= 0) {
    const settings = value.slice(semi + 1);
    value = value.slice(0, semi);
    if (/(^|;)\s*(type|filename|headers|encoder)=/i.test(settings)) noteNotCarried(rep, t('curl.notCarried.partSettings', { part: key }));
  }
  if (file) rep.warnings.push(t('curl.warn.formFile', { part: key, file: value }));
  return { key, value, partType: file ? 'file' : 'text' };
}

// The EndPoint node config that sends the same request: the URL with its query as written (the
// node would append query rows again) and the rest as the API client sends it.
export function curlNodeConfig(request) {
  const config = toRequestNode(request).config;
  config.url = request.url;
  config.params = [];
  return config;
}

// The importer entry: one collection with the one request.
export async function importText(text, { fileName } = {}) {
  const { request, report: rep } = parseCurl(text);
  const name = fileName ? fileName.replace(/\.[^.]*$/, '') : request.name;
  return {
    collections: [{ id: newId(), name: name || 'curl', description: '', items: [request] }],
    environment: null,
    report: rep,
  };
}
