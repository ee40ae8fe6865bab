// The API client's collections: the request item form, the built-in example, conversions to the
// backend's request node, and the small list operations the view performs. Pure apart from the
// storage helpers at the end.

import { newId } from '../core/ids.js';
import { detectTextKind, formatXmlText } from '../editor/text-format.js';
import { readStored } from '../core/storage.js';
import { t } from '../core/i18n.js';
import { normalizeChecks, readOutcomes } from '../checks/rules.js';

export const COLLECTIONS_KEY = 'tulvar_api_client_collections_v2';
export const COLLAPSE_KEY = 'tulvar_api_collections_state';

export const METHODS = Object.freeze(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS']);
export const BODY_MODES = Object.freeze(['none', 'json', 'xml', 'text', 'sparql', 'urlencoded', 'formdata', 'binary']);
// The modes whose body is the text of the body editor.
export const TEXT_MODES = Object.freeze(['json', 'xml', 'text', 'sparql']);

export const NEW_REQUEST_URL = 'https://api.example.com/recurso';
export const DEMO_URL = 'https://jsonplaceholder.typicode.com/todos/1';

export function defaultAuth() {
  return { type: 'none', user: '', pass: '', token: '', apiKeyKey: '', apiKeyValue: '', apiKeyIn: 'header' };
}

export function newRequest(overrides = {}) {
  return {
    id: newId(),
    name: t('api.newRequestName'),
    description: '',
    method: 'GET',
    url: NEW_REQUEST_URL,
    bodyMode: 'none',
    bodyText: '',
    bodyUrlEncoded: [],
    bodyFormData: [],
    binaryRef: '',
    params: [],
    headers: [],
    auth: defaultAuth(),
    ...overrides,
  };
}

export function demoCollections() {
  return [{
    id: newId(),
    name: t('api.demo.collection'),
    description: '',
    items: [newRequest({ name: t('api.demo.request'), url: DEMO_URL })],
  }];
}

// The stored list, or the built-in example when it is missing, unreadable or empty. A parse
// failure is handed to `warn` so the caller can report it.
export function parseCollections(text, warn = () => {}) {
  if (text) {
    try {
      const list = JSON.parse(text);
      if (Array.isArray(list) && list.length > 0) return list;
    } catch (err) {
      warn(err);
    }
  }
  return demoCollections();
}

const text = (value) => (value === undefined || value === null ? '' : String(value));
const rows = (value) => (Array.isArray(value) ? value : []);

// Both spellings of the credentials: the page's own (user, pass, token) and the request record's
// (basicUser, basicPass, bearerToken) that stored copies carry.
export function authOf(item) {
  const auth = (item && typeof item.auth === 'object' && item.auth) || {};
  return {
    type: text(auth.type) || 'none',
    user: text(auth.user || auth.basicUser),
    pass: text(auth.pass || auth.basicPass),
    token: text(auth.token || auth.bearerToken),
    apiKeyKey: text(auth.apiKeyKey),
    apiKeyValue: text(auth.apiKeyValue),
    apiKeyIn: text(auth.apiKeyIn) || 'header',
  };
}

// Rows with a blank key are the empty rows the "+" buttons add: they stay in the editor but are
// never sent (an empty header name fails the whole request); nor are rows switched off, unless
// `keepOff` asks for them (marked `disabled`), as a request being stored does.
function keyedRows(list, extra, keepOff = false) {
  return rows(list)
    .filter((row) => row && (keepOff || !row.disabled) && text(row.key).trim() !== '')
    .map((row) => ({
      key: text(row.key), value: text(row.value), ...(extra ? extra(row) : {}), ...(row.disabled ? { disabled: true } : {}),
    }));
}

// The request node the backend methods take: an EndPoint flow node built from a request item.
// `editorText` stands in for an empty bodyText (the body editor's current text).
export function toRequestNode(item, editorText = '', { keepOff = false } = {}) {
  const auth = (item && typeof item.auth === 'object' && item.auth) || {};
  const mode = text(item.bodyMode) || 'none';
  const bodyText = text(item.bodyText) || text(editorText);
  const body = {
    mode,
    json: mode === 'json' ? bodyText : '',
    xml: mode === 'xml' ? bodyText : '',
    text: mode === 'text' ? bodyText : '',
    sparql: mode === 'sparql' ? bodyText : '',
    urlencoded: keyedRows(item.bodyUrlEncoded, null, keepOff),
    // The executor sends a part as a file exactly when its kind is "file".
    formData: keyedRows(item.bodyFormData, (row) => ({ kind: row.partType === 'file' ? 'file' : 'text' }), keepOff),
    binary: mode === 'binary' ? text(item.binaryRef) : '',
  };
  return {
    id: newId(),
    type: 'EndPoint',
    name: text(item.name) || 'EndPoint Node',
    description: text(item.description),
    x: 0,
    y: 0,
    config: {
      method: text(item.method) || 'GET',
      url: text(item.url),
      params: keyedRows(item.params, null, keepOff),
      headers: keyedRows(item.headers, null, keepOff),
      auth: {
        type: text(auth.type) || 'none',
        basicUser: text(auth.basicUser || auth.user),
        basicPass: text(auth.basicPass || auth.pass),
        bearerToken: text(auth.bearerToken || auth.token),
        apiKeyKey: text(auth.apiKeyKey),
        apiKeyValue: text(auth.apiKeyValue),
        apiKeyIn: text(auth.apiKeyIn) || 'header',
      },
      body,
      // Every row, switched off ones too: a save keeps them, a send evaluates only those on.
      ...(Array.isArray(item.checks) && item.checks.length > 0 ? { checks: normalizeChecks(item.checks) } : {}),
    },
  };
}

// The node actually sent. The URL field already carries the query rows (every row edit rebuilds
// it), and the executor would append `params` to it once more: so the rows are merged into the
// URL once (leaving it as written when they are already there) and not sent a second time.
export function toSendNode(item, editorText = '') {
  const node = toRequestNode(item, editorText);
  node.config.url = withQueryRows(node.config.url, node.config.params);
  node.config.params = [];
  return node;
}

// The URL with every keyed row set as a query parameter (replacing one of the same name): the part
// before the first "?" stays, the part up to a second "?" is the query; a fragment is kept. The URL
// comes back exactly as written when no row changes it, and otherwise only the parameters a row
// changes are written again (in form encoding): "%20" in a URL stays "%20". A row switched off
// takes its parameter out of the query, unless a row that is on sets it.
export function withQueryRows(url, params) {
  const full = text(url);
  const hashAt = full.indexOf('#');
  const fragment = hashAt >= 0 ? full.slice(hashAt) : '';
  const withoutFragment = hashAt >= 0 ? full.slice(0, hashAt) : full;
  const parts = withoutFragment.split('?');
  const base = parts[0];
  const segments = (parts.length > 1 ? parts[1] : '').split('&').filter((raw) => raw !== '').map((raw) => {
    const [entry] = new URLSearchParams(raw);
    return { raw, key: entry ? entry[0] : '', value: entry ? entry[1] : '' };
  });
  let changed = false;
  const on = rows(params).filter((row) => row && !row.disabled && text(row.key).trim());
  for (const row of rows(params)) {
    const key = text(row && row.key).trim();
    if (!key || !row.disabled || on.some((other) => text(other.key).trim() === key)) continue;
    for (let i = segments.length - 1; i >= 0; i -= 1) {
      if (segments[i].key === key) { segments.splice(i, 1); changed = true; }
    }
  }
  for (const row of on) {
    const key = text(row.key).trim();
    const value = text(row.value);
    const first = segments.findIndex((segment) => segment.key === key);
    const raw = keepReferences(new URLSearchParams([[key, value]]).toString());
    if (first < 0) {
      segments.push({ raw, key, value });
      changed = true;
      continue;
    }
    if (segments[first].value !== value) {
      segments[first] = { raw, key, value };
      changed = true;
    }
    for (let i = segments.length - 1; i > first; i -= 1) {
      if (segments[i].key === key) { segments.splice(i, 1); changed = true; }
    }
  }
  if (!changed) return full;
  const query = segments.map((segment) => segment.raw).join('&');
  return base + (query ? `?${query}` : '') + fragment;
}

// A {{NAME}} reference in the query is the backend's to replace when it sends the request, so the
// encoding of the query must not turn it into plain text ("%7B%7BNAME%7D%7D").
const ENCODED_REFERENCE = /%7B%7B((?:\+|%20|%09)*(?:\$|%24)?[A-Za-z0-9_.-]+(?:\+|%20|%09)*)%7D%7D/gi;
function keepReferences(query) {
  return query.replace(ENCODED_REFERENCE, (_, inner) => `{{${inner.replace(/\+|%20/gi, ' ').replace(/%09/gi, '\t').replace(/%24/gi, '$')}}}`);
}

// One JSON token after optional white space: a string, a number, a literal, or punctuation.
const JSON_TOKEN = /[ \t\n\r]*(?:("[^"\\\u0000-\u001f]*(?:\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4})[^"\\\u0000-\u001f]*)*")|(-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)|([{}[\]:,]))/y;
const TRAILING_SPACE = /[ \t\n\r]*$/y;

// JSON text laid out with two-space indentation, as JSON.stringify(value, null, 2) lays it out,
// but with every token kept as written: numbers keep their digits (an id beyond 2^53 is not
// rounded) and strings their escapes. Yields the output in pieces of about `tokensPerPiece`
// tokens, so a caller can spread megabytes over several turns; throws on anything that is not
// exactly one JSON value.
export function* reindentJsonPieces(text, tokensPerPiece = 50000) {
  const re = new RegExp(JSON_TOKEN.source, 'y');
  const indents = [''];
  const indent = (depth) => indents[depth] ?? (indents[depth] = '  '.repeat(depth));
  const stack = [];
  let expect = 'value'; // 'value' | 'key' | 'colon' | 'after'
  let justOpened = false;
  let out = [];
  let count = 0;
  const fail = () => { throw new SyntaxError(`JSON inválido cerca de la posición ${re.lastIndex}`); };

  while (!(expect === 'after' && stack.length === 0)) {
    const at = re.lastIndex;
    const m = re.exec(text);
    if (!m) { re.lastIndex = at; fail(); }
    const [, string, scalar, punct] = m;
    const top = stack[stack.length - 1];
    const closes = punct === '}' || punct === ']';
    if (justOpened && !closes) out.push('\n', indent(stack.length));

    if (closes) {
      const ok = (punct === '}' && top === '{' && (expect === 'after' || (expect === 'key' && justOpened)))
        || (punct === ']' && top === '[' && (expect === 'after' || (expect === 'value' && justOpened)));
      if (!ok) fail();
      stack.pop();
      if (!justOpened) out.push('\n', indent(stack.length));
      out.push(punct);
      expect = 'after';
    } else if (expect === 'key') {
      if (string === undefined) fail();
      out.push(string);
      expect = 'colon';
    } else if (expect === 'colon') {
      if (punct !== ':') fail();
      out.push(': ');
      expect = 'value';
    } else if (expect === 'value') {
      if (string !== undefined || scalar !== undefined) {
        out.push(string ?? scalar);
        expect = 'after';
      } else if (punct === '{' || punct === '[') {
        stack.push(punct);
        out.push(punct);
        expect = punct === '{' ? 'key' : 'value';
        justOpened = true;
        continue;
      } else {
        fail();
      }
    } else if (punct === ',') { // expect === 'after', inside a container
      out.push(',\n', indent(stack.length));
      expect = top === '{' ? 'key' : 'value';
    } else {
      fail();
    }
    justOpened = false;
    if (++count >= tokensPerPiece) {
      yield out.join('');
      out = [];
      count = 0;
    }
  }
  TRAILING_SPACE.lastIndex = re.lastIndex;
  TRAILING_SPACE.exec(text);
  if (TRAILING_SPACE.lastIndex !== text.length) { re.lastIndex = TRAILING_SPACE.lastIndex; fail(); }
  yield out.join('');
}

export function reindentJson(text) {
  let result = '';
  for (const piece of reindentJsonPieces(text, Infinity)) result += piece;
  return result;
}

const jsonShaped = (trimmed) => {
  const first = trimmed[0];
  const last = trimmed[trimmed.length - 1];
  return (first === '{' && last === '}') || (first === '[' && last === ']');
};

// The text the response panel shows: JSON objects and JSON-shaped texts re-indented by two spaces,
// anything else trimmed.
export function prettyText(value) {
  if (value === undefined || value === null) return '';
  if (typeof value === 'object') return JSON.stringify(value, null, 2);
  const trimmed = String(value).trim();
  if (jsonShaped(trimmed)) {
    try {
      return reindentJson(trimmed);
    } catch {
      return trimmed;
    }
  }
  return trimmed;
}

// prettyText for long answers: the same result, computed a slice at a time; `pause()` is awaited
// between slices so the page keeps answering.
export async function prettyTextInSlices(value, pause, tokensPerPiece = 20000) {
  if (typeof value !== 'string') return prettyText(value);
  const trimmed = value.trim();
  if (!jsonShaped(trimmed)) return trimmed;
  const pieces = [];
  try {
    for (const piece of reindentJsonPieces(trimmed, tokensPerPiece)) {
      pieces.push(piece);
      await pause();
    }
  } catch {
    return trimmed;
  }
  return pieces.join('');
}

// What the response panel shows for an answer's text, and in which editor mode: JSON re-indented,
// XML laid out one element a line (as it came when it does not parse), anything else trimmed.
// `pretty` is prettyText or a caller's own way to the same result (prettyTextInSlices).
export async function responseText(data, { xml, pretty = prettyText } = {}) {
  if (typeof data === 'string' && detectTextKind(data) === 'xml') {
    try {
      return { text: formatXmlText(data.trim(), xml), kind: 'xml' };
    } catch {
      return { text: data.trim(), kind: 'xml' };
    }
  }
  const shown = await pretty(data);
  return { text: shown, kind: detectTextKind(shown) === 'json' ? 'json' : 'text' };
}

// RunEndpoint's answer read as the panel shows it: { ok, status, error, data, undefinedVariables,
// checks } where `data` is the answer's text, not yet formatted for the panel, `undefinedVariables`
// the {{NAME}} references the request sent as written because nothing defines them, and `checks`
// the outcomes of the request's checks (null when it had none).
export function readRunAnswer(answer) {
  if (typeof answer === 'string') return { ok: true, status: undefined, error: undefined, data: answer, undefinedVariables: [], checks: null };
  if (!answer || typeof answer !== 'object') {
    return { ok: false, status: undefined, error: undefined, data: JSON.stringify(answer, null, 2) ?? '', undefinedVariables: [], checks: null };
  }
  const checks = Array.isArray(answer.checks) ? readOutcomes(answer.checks) : null;
  const undefinedVariables = Array.isArray(answer.undefinedVariables)
    ? answer.undefinedVariables.filter((name) => typeof name === 'string') : [];
  const status = answer.status;
  const ok = 'ok' in answer ? answer.ok === true : typeof status === 'number' && status >= 200 && status <= 299;
  const error = answer.error;
  let data;
  if (answer.data !== undefined && answer.data !== null && answer.data !== '') {
    data = typeof answer.data === 'string' ? answer.data : JSON.stringify(answer.data, null, 2);
  } else if (!ok && error) {
    data = `ERROR: ${error}`;
  } else {
    data = JSON.stringify(answer, null, 2);
  }
  return { ok, status, error, data, undefinedVariables, checks };
}

// "label: A, B" for the names a request sent as written, or '' when there were none.
export function undefinedVariablesText(names, label) {
  return names && names.length > 0 ? `${label}: ${names.join(', ')}` : '';
}

// "OK • 200", "Error • 400", or the error when there is no status; a bare "OK" / "Error" when
// the answer named neither.
export function statusText({ ok, status, error }) {
  const has = (value) => value !== undefined && value !== null && value !== '';
  if (ok) return has(status) ? t('api.status.okWith', { status }) : t('api.status.ok');
  if (has(status)) return t('api.status.errorWith', { detail: status });
  return has(error) ? t('api.status.errorWith', { detail: error }) : t('api.status.error');
}

// Moves the collection `draggedId` before (or, with `after`, behind) `targetId`; the list is
// returned unchanged when either is missing or both are the same.
export function moveCollection(list, draggedId, targetId, after) {
  const from = list.findIndex((c) => c.id === draggedId);
  if (from < 0 || draggedId === targetId || !list.some((c) => c.id === targetId)) return list;
  const next = list.slice();
  const [moved] = next.splice(from, 1);
  const to = next.findIndex((c) => c.id === targetId) + (after ? 1 : 0);
  next.splice(to, 0, moved);
  return next;
}

export function cloneRequest(item) {
  const copy = JSON.parse(JSON.stringify(item));
  copy.id = newId();
  copy.name = `${text(item.name)} ${t('api.copySuffix')}`;
  return copy;
}

// A parsed import file made ready to append: a new id, and ids for the items that lack one.
// Gives { error } for an object without a non-empty name or without an items list.
export function importedCollection(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)
      || typeof value.name !== 'string' || value.name === '' || !Array.isArray(value.items)) {
    return { error: t('api.import.invalid') };
  }
  const items = value.items.map((item) => (item && typeof item === 'object' && !item.id ? { ...item, id: newId() } : item));
  return { collection: { ...value, id: newId(), items } };
}

export function exportFileName(collection) {
  return `${text(collection.name)}-collection.json`;
}

// ---- storage ----

export function readCollections() {
  return parseCollections(readStored(COLLECTIONS_KEY), (err) => console.warn('No se pudo leer collections API:', err));
}

export function writeCollections(list) {
  try {
    window.localStorage.setItem(COLLECTIONS_KEY, JSON.stringify(list));
    return true;
  } catch (err) {
    console.warn('No se pudo guardar collections API:', err);
    return false;
  }
}

export function readCollapseStates() {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(COLLAPSE_KEY) || '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  } catch (err) {
    console.warn('Error loading collection state:', err);
    return {};
  }
}

export function writeCollapseStates(states) {
  try {
    window.localStorage.setItem(COLLAPSE_KEY, JSON.stringify(states));
  } catch (err) {
    console.warn('Error saving collection state:', err);
  }
}
