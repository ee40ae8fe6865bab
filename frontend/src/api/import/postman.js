// Postman collections in (formats 2.0 and 2.1) and out (2.1). The tree of collections has no
// folders, so a request in a folder takes the folder names before its own, joined by " / ".
// Scripts and saved examples have no place here: they are counted, not carried.

import { newId } from '../../core/ids.js';
import { t } from '../../core/i18n.js';
import { defaultAuth, METHODS, newRequest } from '../collections.js';
import { ImportReport, formDecode, head, pacer, row, text } from './common.js';

export const FOLDER_SEPARATOR = ' / ';
export const SCHEMA_V21 = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';

const SCHEMA_MARK = /schema\.getpostman\.com\/json\/collection\/v2\.[01]/;

// A Postman collection file: JSON naming the collection schema, or holding the info and item
// keys that every collection has. Reads only the start of the text.
export function detect(textValue, fileName = '') {
  const start = head(textValue, 65536);
  if (!start.startsWith('{')) return false;
  if (SCHEMA_MARK.test(start)) return true;
  return /"_postman_id"\s*:/.test(start) && /"item"\s*:/.test(start)
    || (/\.postman_collection\.json$/i.test(fileName) && /"info"\s*:/.test(start));
}

const list = (value) => (Array.isArray(value) ? value : []);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function descriptionOf(value) {
  if (isObject(value)) return text(value.content);
  return text(value);
}

// Auth parameters come as a list of {key, value} in 2.1 and as a plain object in 2.0.
function authParams(value) {
  if (Array.isArray(value)) {
    const out = {};
    for (const entry of value) if (isObject(entry) && entry.key !== undefined) out[entry.key] = entry.value;
    return out;
  }
  return isObject(value) ? value : {};
}

// The request's own authentication, or null when it inherits from its folder or collection.
function readAuth(auth, report) {
  if (!isObject(auth) || !auth.type) return null;
  const params = authParams(auth[auth.type]);
  switch (auth.type) {
    case 'noauth': return defaultAuth();
    case 'bearer': return { ...defaultAuth(), type: 'bearer', token: text(params.token) };
    case 'basic': return { ...defaultAuth(), type: 'basic', user: text(params.username), pass: text(params.password) };
    case 'apikey':
      return {
        ...defaultAuth(), type: 'apikey', apiKeyKey: text(params.key), apiKeyValue: text(params.value),
        apiKeyIn: params.in === 'query' ? 'query' : 'header',
      };
    default:
      report.notCarried('importer.notCarried.auth');
      report.warn('importer.warning.authKind', { kind: auth.type });
      return defaultAuth();
  }
}

// Events with code in them: pre-request and test scripts.
function scriptCount(events) {
  return list(events).filter((event) => {
    const exec = event && event.script && event.script.exec;
    return Array.isArray(exec) ? exec.some((line) => text(line).trim() !== '') : text(exec).trim() !== '';
  }).length;
}

// 2.0 allows the headers as one text, a "Key: value" a line.
function headerRows(value) {
  if (typeof value === 'string') {
    return value.split(/\r?\n/).filter((line) => line.trim() !== '').map((line) => {
      const colon = line.indexOf(':');
      return colon < 0 ? row(line.trim(), '') : row(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
    });
  }
  return list(value).filter(isObject).map((header) => row(header.key, header.value, !header.disabled));
}

function joined(part, separator) {
  return Array.isArray(part) ? part.map((piece) => (isObject(piece) ? text(piece.value) : text(piece))).join(separator) : text(part);
}

// The URL as written, with the enabled query rows after a "?" and the path variables filled in
// (":id" takes the variable's value when it has one).
function readUrl(url) {
  if (!isObject(url)) {
    const raw = text(url);
    const queryAt = raw.indexOf('?');
    const query = queryAt < 0 ? [] : raw.slice(queryAt + 1).split('#')[0].split('&').filter(Boolean).map((pair) => {
      const eq = pair.indexOf('=');
      return eq < 0 ? { key: pair, value: '' } : { key: pair.slice(0, eq), value: pair.slice(eq + 1) };
    });
    return { url: raw, params: query.map((q) => row(formDecode(q.key), formDecode(q.value))) };
  }
  let base;
  if (typeof url.raw === 'string' && url.raw !== '') {
    base = url.raw.split('#')[0];
    const queryAt = base.indexOf('?');
    if (queryAt >= 0) base = base.slice(0, queryAt);
  } else {
    const protocol = url.protocol ? `${url.protocol}://` : '';
    const host = joined(url.host, '.');
    const port = url.port ? `:${url.port}` : '';
    const path = joined(url.path, '/');
    base = `${protocol}${host}${port}${path && !path.startsWith('/') ? '/' : ''}${path}`;
  }
  const variables = {};
  for (const variable of list(url.variable)) {
    if (isObject(variable) && variable.key && text(variable.value) !== '') variables[variable.key] = text(variable.value);
  }
  base = base.replace(/(^|\/):([A-Za-z_][\w-]*)(?=\/|$)/g, (whole, slash, name) => (name in variables ? `${slash}${variables[name]}` : whole));
  const query = list(url.query).filter(isObject);
  const params = query.map((q) => row(formDecode(q.key), formDecode(q.value), !q.disabled));
  const written = query.filter((q) => !q.disabled)
    .map((q) => (q.value === null || q.value === undefined ? text(q.key) : `${text(q.key)}=${text(q.value)}`));
  const hash = typeof url.raw === 'string' && url.raw.includes('#') ? url.raw.slice(url.raw.indexOf('#')) : (url.hash ? `#${url.hash}` : '');
  return { url: base + (written.length ? `?${written.join('&')}` : '') + hash, params };
}

const RAW_LANGUAGES = { json: 'json', xml: 'xml' };

function contentTypeOf(headers) {
  const found = headers.find((h) => !h.disabled && h.key.toLowerCase() === 'content-type');
  return found ? found.value.toLowerCase() : '';
}

function firstSource(src) {
  return Array.isArray(src) ? text(src[0]) : text(src);
}

// Fills the body fields of `item` from a Postman body.
function readBody(body, item, report) {
  if (!isObject(body) || body.disabled) return;
  switch (body.mode) {
    case 'raw': {
      const language = body.options && body.options.raw && body.options.raw.language;
      const type = contentTypeOf(item.headers);
      // A SPARQL query travels as raw text with its media type.
      let mode = /^application\/sparql-query/.test(type) ? 'sparql' : RAW_LANGUAGES[language];
      if (!mode) mode = /json/.test(type) ? 'json' : /xml/.test(type) ? 'xml' : 'text';
      item.bodyMode = mode;
      item.bodyText = text(body.raw);
      return;
    }
    case 'urlencoded':
      item.bodyMode = 'urlencoded';
      item.bodyUrlEncoded = list(body.urlencoded).filter(isObject).map((field) => row(field.key, field.value, !field.disabled));
      return;
    case 'formdata':
      item.bodyMode = 'formdata';
      item.bodyFormData = list(body.formdata).filter(isObject).map((part) => {
        const file = part.type === 'file';
        if (file && Array.isArray(part.src) && part.src.length > 1) report.warn('importer.warning.manyFiles', { key: text(part.key) });
        return { ...row(part.key, file ? firstSource(part.src) : part.value, !part.disabled), partType: file ? 'file' : 'text' };
      });
      return;
    case 'file':
      item.bodyMode = 'binary';
      item.binaryRef = isObject(body.file) ? firstSource(body.file.src) : '';
      return;
    case 'graphql': {
      // Sent as Postman sends it: a JSON object with the query and its variables.
      const graphql = isObject(body.graphql) ? body.graphql : {};
      let variables;
      try {
        variables = graphql.variables ? JSON.parse(graphql.variables) : undefined;
      } catch {
        variables = undefined;
      }
      item.bodyMode = 'json';
      item.bodyText = JSON.stringify({ query: text(graphql.query), ...(variables === undefined ? {} : { variables }) }, null, 2);
      return;
    }
    default:
      if (body.mode) report.warn('importer.warning.bodyMode', { mode: text(body.mode) });
  }
}

function readMethod(value, report) {
  const method = text(value || 'GET').toUpperCase();
  if (METHODS.includes(method)) return method;
  report.warn('importer.warning.method', { method });
  return 'GET';
}

function readRequest(entry, path, inheritedAuth, report) {
  const source = typeof entry.request === 'string' ? { url: entry.request } : (isObject(entry.request) ? entry.request : {});
  const url = readUrl(source.url);
  const headers = headerRows(source.header);
  const item = newRequest({
    name: [...path, text(entry.name) || url.url].join(FOLDER_SEPARATOR),
    description: descriptionOf(source.description !== undefined ? source.description : entry.description),
    method: readMethod(source.method, report),
    url: url.url,
    params: url.params,
    headers,
    auth: readAuth(source.auth, report) || { ...inheritedAuth },
  });
  readBody(source.body, item, report);
  report.notCarried('importer.notCarried.scripts', scriptCount(entry.event));
  report.notCarried('importer.notCarried.examples', list(entry.response).length);
  return item;
}

function readVariables(collection) {
  return list(collection.variable).filter((v) => isObject(v) && (v.key || v.id) && !v.disabled).map((v) => ({
    name: text(v.key || v.id),
    value: isObject(v.value) || Array.isArray(v.value) ? JSON.stringify(v.value) : text(v.value),
    sensitive: v.type === 'secret',
  }));
}

export async function importText(source, { signal, onProgress } = {}) {
  let collection;
  try {
    collection = JSON.parse(text(source).replace(/^\uFEFF/, ''));
  } catch (err) {
    throw new Error(t('importer.error.notJson', { message: err.message }));
  }
  if (!isObject(collection) || !isObject(collection.info) || !Array.isArray(collection.item)) {
    throw new Error(t('importer.error.postmanShape'));
  }
  const report = new ImportReport();
  const items = [];
  const pace = pacer({ signal, onProgress });
  report.notCarried('importer.notCarried.scripts', scriptCount(collection.event));
  const rootAuth = readAuth(collection.auth, report) || defaultAuth();

  // Depth first, in document order; a folder passes its authentication down.
  const stack = [{ entries: collection.item, index: 0, path: [], auth: rootAuth }];
  while (stack.length) {
    const frame = stack[stack.length - 1];
    if (frame.index >= frame.entries.length) { stack.pop(); continue; }
    const entry = frame.entries[frame.index++];
    if (!isObject(entry)) continue;
    if (Array.isArray(entry.item)) {
      report.notCarried('importer.notCarried.scripts', scriptCount(entry.event));
      stack.push({ entries: entry.item, index: 0, path: [...frame.path, text(entry.name)], auth: readAuth(entry.auth, report) || frame.auth });
      continue;
    }
    items.push(readRequest(entry, frame.path, frame.auth, report));
    report.requests += 1;
    await pace.step(items.length);
  }

  // A file part or file body names a path on this machine that Send reads and uploads: a
  // collection from elsewhere can name any file, so the report says which requests do.
  const readingFiles = items.filter((item) => (item.bodyMode === 'binary' && item.binaryRef.trim())
    || (item.bodyMode === 'formdata' && item.bodyFormData.some((part) => part.partType === 'file' && part.value.trim())));
  if (readingFiles.length) {
    report.warn('importer.warning.localFiles', { count: readingFiles.length, names: readingFiles.map((item) => item.name).join(', ') });
  }
  const name = text(collection.info.name) || 'Postman';
  const variables = readVariables(collection);
  return {
    collections: [{ id: newId(), name, description: descriptionOf(collection.info.description), items }],
    environment: variables.length ? { name, variables } : null,
    report: report.result(),
  };
}

// ---- export ----

// A row's text as it stands in a query: what would change its reading escaped, the rest (a
// {{variable}} included) as written.
const queryText = (value) => text(value).replace(/[%&=+#\s]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);

// "scheme://host:port/path?query#hash" split into the parts a 2.1 URL object names; a
// {{variable}} host stays one piece.
function urlObject(raw, params) {
  const hashAt = raw.indexOf('#');
  const withoutHash = hashAt >= 0 ? raw.slice(0, hashAt) : raw;
  const queryAt = withoutHash.indexOf('?');
  let rest = queryAt >= 0 ? withoutHash.slice(0, queryAt) : withoutHash;
  const out = { raw };
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(rest);
  if (scheme) {
    out.protocol = scheme[1];
    rest = rest.slice(scheme[0].length);
  }
  const slash = rest.indexOf('/');
  let authority = slash >= 0 ? rest.slice(0, slash) : rest;
  const path = slash >= 0 ? rest.slice(slash + 1) : '';
  const port = /:(\d+|\{\{[^}]+\}\})$/.exec(authority);
  if (port) {
    out.port = port[1];
    authority = authority.slice(0, port.index);
  }
  out.host = /^\{\{.*\}\}$/.test(authority) ? [authority] : authority.split('.');
  if (path) out.path = path.split('/');
  // In the order of the rows, which also keep the parameters switched off; parameters written
  // only in the URL follow.
  const inUrl = (queryAt >= 0 ? withoutHash.slice(queryAt + 1).split('&').filter(Boolean) : []).map((pair) => {
    const eq = pair.indexOf('=');
    return eq < 0 ? { key: pair, value: null } : { key: pair.slice(0, eq), value: pair.slice(eq + 1) };
  });
  const used = new Set();
  const query = [];
  for (const p of list(params)) {
    if (!p || !text(p.key).trim()) continue;
    if (p.disabled) {
      query.push({ key: queryText(p.key), value: queryText(p.value), disabled: true });
      continue;
    }
    const at = inUrl.findIndex((pair, index) => !used.has(index) && pair.key === text(p.key));
    if (at >= 0) {
      used.add(at);
      query.push(inUrl[at]);
    }
  }
  inUrl.forEach((pair, index) => { if (!used.has(index)) query.push(pair); });
  if (query.length) out.query = query;
  if (hashAt >= 0) out.hash = raw.slice(hashAt + 1);
  return out;
}

function pairs(entries) {
  return Object.entries(entries).map(([key, value]) => ({ key, value, type: 'string' }));
}

function exportAuth(auth) {
  const a = isObject(auth) ? auth : {};
  switch (a.type) {
    case 'bearer': return { type: 'bearer', bearer: pairs({ token: text(a.token || a.bearerToken) }) };
    case 'basic': return { type: 'basic', basic: pairs({ username: text(a.user || a.basicUser), password: text(a.pass || a.basicPass) }) };
    case 'apikey':
      return { type: 'apikey', apikey: pairs({ key: text(a.apiKeyKey), value: text(a.apiKeyValue), in: a.apiKeyIn === 'query' ? 'query' : 'header' }) };
    default: return null;
  }
}

const keyedRows = (rows) => list(rows).filter((r) => r && text(r.key).trim() !== '');
const exportRow = (r, extra = {}) => ({ key: text(r.key), value: text(r.value), ...extra, ...(r.disabled ? { disabled: true } : {}) });

function exportBody(item) {
  const mode = text(item.bodyMode) || 'none';
  switch (mode) {
    case 'json': case 'xml': case 'text': case 'sparql':
      return { mode: 'raw', raw: text(item.bodyText), options: { raw: { language: mode === 'json' || mode === 'xml' ? mode : 'text' } } };
    case 'urlencoded':
      return { mode: 'urlencoded', urlencoded: keyedRows(item.bodyUrlEncoded).map((r) => exportRow(r, { type: 'text' })) };
    case 'formdata':
      return {
        mode: 'formdata',
        formdata: keyedRows(item.bodyFormData).map((r) => (r.partType === 'file'
          ? { key: text(r.key), src: text(r.value), type: 'file', ...(r.disabled ? { disabled: true } : {}) }
          : exportRow(r, { type: 'text' }))),
      };
    case 'binary': return { mode: 'file', file: { src: text(item.binaryRef) } };
    default: return null;
  }
}

// A collection of ours as a Postman 2.1 collection (a plain object, ready for JSON.stringify).
// Requests stay at the top level, under the names they have here.
export function exportPostman(collection) {
  const items = list(collection && collection.items).filter(isObject).map((item) => {
    const header = keyedRows(item.headers).map((r) => exportRow(r, { type: 'text' }));
    // The type a SPARQL body is sent with here, so that it is sent the same there and read back
    // as SPARQL.
    if (item.bodyMode === 'sparql' && !header.some((h) => !h.disabled && h.key.toLowerCase() === 'content-type')) {
      header.push({ key: 'Content-Type', value: 'application/sparql-query', type: 'text' });
    }
    const request = {
      method: text(item.method) || 'GET',
      header,
      url: urlObject(text(item.url), item.params),
    };
    const body = exportBody(item);
    if (body) request.body = body;
    const auth = exportAuth(item.auth);
    if (auth) request.auth = auth;
    if (text(item.description)) request.description = text(item.description);
    return { name: text(item.name), request, response: [] };
  });
  return {
    info: {
      _postman_id: text(collection && collection.id) || newId(),
      name: text(collection && collection.name),
      description: text(collection && collection.description),
      schema: SCHEMA_V21,
    },
    item: items,
  };
}

export function postmanFileName(collection) {
  return `${text(collection && collection.name)}.postman_collection.json`;
}
