// A curl command (bash quoting, one option a line) that sends what Tulvar's own send of a request
// sends: method, URL with its query, headers (the default Content-Type included), credentials and
// body. Pure. Variables ({{NAME}}) are left as written: the backend fills them at send time.

import { toSendNode } from '../collections.js';

// Bash single quotes hold every byte but the quote itself, which is closed, escaped and reopened.
export function shellQuote(value) {
  const s = String(value);
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(s)) return s;
  return `'${s.replace(/'/g, "'\\''")}'`;
}

const UNRESERVED = /[A-Za-z0-9\-._~]/;

// Percent-encoding of every byte but the unreserved ones, as the backend writes a query key or a
// form field; `plus` writes a blank as "+".
export function escapeComponent(value, plus = false) {
  let out = '';
  for (const byte of new TextEncoder().encode(String(value))) {
    const c = String.fromCharCode(byte);
    if (UNRESERVED.test(c)) out += c;
    else if (plus && byte === 0x20) out += '+';
    else out += `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

const RAW_IN_URL = /[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=]/;

// The URL as the backend puts it on the wire: a byte that may not stand in a URL is
// percent-encoded, an escape already there is kept. A {{NAME}} reference stays for the reader.
export function encodeUrl(url) {
  return String(url).split(/(\{\{[^{}]*\}\})/).map((part, i) => {
    if (i % 2 === 1) return part;
    let out = '';
    const bytes = new TextEncoder().encode(part);
    for (let k = 0; k < bytes.length; k += 1) {
      const c = String.fromCharCode(bytes[k]);
      const escaped = c === '%' && /^[0-9A-Fa-f]{2}$/.test(String.fromCharCode(bytes[k + 1] ?? 0, bytes[k + 2] ?? 0));
      out += escaped || (bytes[k] < 0x80 && RAW_IN_URL.test(c)) ? c : `%${bytes[k].toString(16).toUpperCase().padStart(2, '0')}`;
    }
    return out;
  }).join('');
}

// The header name as the backend sends it: each word capitalised when the name is a valid token.
function canonicalKey(key) {
  if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(key)) return key;
  return key.toLowerCase().replace(/(^|-)([a-z])/g, (_, dash, c) => dash + c.toUpperCase());
}

function defaultContentType(body) {
  const mode = body.mode;
  if (mode === 'sparql' && body.sparql) return 'application/sparql-query';
  if (mode === 'urlencoded' && body.urlencoded.length > 0) return 'application/x-www-form-urlencoded';
  if (mode === 'formdata' && body.formData.length > 0) return null; // curl writes it with its boundary
  if (mode === 'binary' && body.binary) return 'application/octet-stream';
  return 'application/json';
}

function fileArgument(path) {
  // curl reads ";" and "," in a form's file name as its own settings unless the name is quoted.
  return /[;,"]/.test(path) ? `"${path.replace(/(["\\])/g, '\\$1')}"` : path;
}

function bodyOptions(body) {
  const mode = body.mode;
  if (['json', 'xml', 'text', 'sparql'].includes(mode) && body[mode]) return [['--data-raw', body[mode]]];
  if (mode === 'urlencoded' && body.urlencoded.length > 0) {
    return [['--data-raw', body.urlencoded.map((row) => `${escapeComponent(row.key, true)}=${escapeComponent(row.value, true)}`).join('&')]];
  }
  if (mode === 'formdata' && body.formData.length > 0) {
    return body.formData.map((row) => (row.kind === 'file'
      ? ['-F', `${row.key}=@${fileArgument(row.value)};type=application/octet-stream`]
      : ['--form-string', `${row.key}=${row.value}`]));
  }
  if (mode === 'binary' && body.binary) return [['--data-binary', `@${body.binary}`]];
  return [];
}

// The command for a request item of the API client.
export function requestToCurl(item) {
  return nodeConfigToCurl(toSendNode(item).config);
}

// The command for an EndPoint node's config (the API client's request goes through the same).
export function nodeConfigToCurl(config) {
  const method = config.method || 'GET';
  const auth = config.auth || {};
  const headers = (config.headers || []).filter((row) => String(row.key).trim() !== '');
  const body = {
    mode: '', json: '', xml: '', text: '', sparql: '', binary: '', urlencoded: [], formData: [], ...(config.body || {}),
  };
  body.urlencoded = (body.urlencoded || []).filter((row) => row && row.key);
  body.formData = (body.formData || []).filter((row) => row && row.key);

  let url = String(config.url || '');
  const params = (config.params || []);
  // A fragment is never sent.
  const hashAt = url.indexOf('#');
  if (hashAt >= 0) url = url.slice(0, hashAt);
  const addQuery = (pairs) => {
    if (pairs.length === 0) return;
    const q = url.indexOf('?');
    const sep = q < 0 ? '?' : (q === url.length - 1 || url.endsWith('&') ? '' : '&');
    url += sep + pairs.join('&');
  };
  addQuery(params.map((row) => `${escapeComponent(row.key)}=${escapeComponent(row.value)}`));
  if (auth.type === 'apikey' && auth.apiKeyIn === 'query' && auth.apiKeyKey) {
    addQuery([`${escapeComponent(auth.apiKeyKey)}=${escapeComponent(auth.apiKeyValue || '')}`]);
  }

  const lines = [];
  const hasRow = (name) => headers.some((row) => canonicalKey(String(row.key)) === name);
  const bodyLines = method === 'HEAD' ? [] : bodyOptions(body);
  if (method === 'HEAD') lines.push(['--head']);
  else if (method !== 'GET' || bodyLines.length > 0) lines.push(['-X', method]);
  for (const row of headers) {
    const key = canonicalKey(String(row.key));
    lines.push(['-H', row.value === '' ? `${key};` : `${key}: ${row.value}`]);
  }
  const contentType = defaultContentType(body);
  if (!hasRow('Content-Type') && contentType) lines.push(['-H', `Content-Type: ${contentType}`]);
  if (auth.type === 'bearer') {
    const token = auth.bearerToken || '';
    lines.push(['-H', `Authorization: ${token.includes('Bearer ') ? token : `Bearer ${token}`}`]);
  } else if (auth.type === 'basic' && !hasRow('Authorization')) {
    lines.push(['-u', `${auth.basicUser || ''}:${auth.basicPass || ''}`]);
  } else if (auth.type === 'apikey' && auth.apiKeyIn !== 'query' && auth.apiKeyKey && !hasRow(canonicalKey(auth.apiKeyKey))) {
    lines.push(['-H', `${canonicalKey(auth.apiKeyKey)}: ${auth.apiKeyValue || ''}`]);
  }
  lines.push(...bodyLines);
  url = encodeUrl(url);
  // Braces and brackets in a URL are curl's own patterns unless globbing is off.
  if (/[[\]{}]/.test(url)) lines.push(['--globoff']);
  const first = `curl ${shellQuote(url)}`;
  return [first, ...lines.map((parts) => `  ${parts.map(shellQuote).join(' ')}`)].join(' \\\n');
}
