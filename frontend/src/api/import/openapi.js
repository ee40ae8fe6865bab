// API descriptions in: OpenAPI 3.0 and 3.1 and Swagger 2.0, as JSON or YAML. One request per
// operation, grouped by tag (the tag goes before the name, joined by " / ", as the tree has no
// folders), aimed at {{baseUrl}} with the first server in the environment. $ref pointers are
// resolved by json-schema-ref-parser, one operation at a time, so a document of a thousand
// operations is read in steps the page can answer between. The parsers (json-schema-ref-parser,
// js-yaml) load with the first import.

import { newId } from '../../core/ids.js';
import { t } from '../../core/i18n.js';
import { defaultAuth, newRequest } from '../collections.js';
import { FOLDER_SEPARATOR } from './postman.js';
import { ImportReport, head, pacer, row, text } from './common.js';

const OPERATION_METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];
// How deep an example is built from a schema: recursive schemas stop here.
const MAX_EXAMPLE_DEPTH = 6;
const BASE_URL = 'baseUrl';

const JSON_MARK = /^\{[\s\S]*?"(?:openapi|swagger)"\s*:\s*"(?:3\.[01]|2\.0)/;
// A YAML key at the top level starts its line.
const YAML_MARK = /^["']?(?:openapi|swagger)["']?[ \t]*:[ \t]*["']?(?:3\.[01]|2\.0)/m;

// An OpenAPI or Swagger document: JSON or YAML naming its version at the top level. Reads only
// the start of the text.
export function detect(source) {
  const start = head(source);
  return start.startsWith('{') ? JSON_MARK.test(start) : YAML_MARK.test(start);
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value) => (Array.isArray(value) ? value : []);

async function parseDocument(source) {
  const body = text(source).replace(/^\uFEFF/, '');
  if (body.trimStart().startsWith('{')) {
    try {
      return JSON.parse(body);
    } catch (err) {
      throw new Error(t('importer.error.notJson', { message: err.message }));
    }
  }
  // js-yaml rather than a library that keeps the source's layout: it reads a document of a
  // thousand operations several times faster, and only the values are needed here.
  try {
    const parsed = await loadYamlInWorker(body);
    if (parsed) return parsed.value;
    const { load } = await import('js-yaml');
    return load(body);
  } catch (err) {
    throw new Error(t('importer.error.notYaml', { message: err.message }));
  }
}

// In the page a worker parses the YAML (the build makes assets/yaml-worker.js); null where there
// is no worker (under Node) or it cannot start, and the text is parsed here instead.
function loadYamlInWorker(body) {
  if (typeof Worker !== 'function') return Promise.resolve(null);
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(new URL('../yaml-worker.js', import.meta.url), { type: 'module' });
    } catch {
      resolve(null);
      return;
    }
    worker.onmessage = ({ data }) => {
      worker.terminate();
      if (data && 'error' in data) reject(new Error(data.error));
      else resolve({ value: data.value });
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      resolve(null);
    };
    worker.postMessage(body);
  });
}

// The document's own reading of $ref: `resolve(value)` follows a chain of references to what
// they point at; a reference that leads outside the document, or nowhere, gives null.
async function referenceResolver(doc, report) {
  const { default: RefParser } = await import('@apidevtools/json-schema-ref-parser');
  // External references are not followed: an imported file must not make the page fetch
  // addresses or read files it names.
  const refs = await RefParser.resolve(doc, { resolve: { external: false }, dereference: { circular: true } });
  const outside = new Set();
  return function resolve(value) {
    let current = value;
    for (let hops = 0; isObject(current) && typeof current.$ref === 'string'; hops++) {
      if (hops > 32) return null;
      const ref = current.$ref;
      if (!ref.startsWith('#')) {
        if (!outside.has(ref)) report.notCarried('importer.notCarried.externalRefs');
        outside.add(ref);
        report.warn('importer.warning.externalRef', { ref });
        return null;
      }
      try {
        current = refs.get(ref);
      } catch {
        report.warn('importer.warning.brokenRef', { ref });
        return null;
      }
    }
    return current;
  };
}

// ---- the base URL ----

function serverUrl(server) {
  if (!isObject(server)) return '';
  const variables = isObject(server.variables) ? server.variables : {};
  return text(server.url).replace(/\{([^}]+)\}/g, (whole, name) => {
    const variable = variables[name];
    if (!isObject(variable)) return whole;
    if (variable.default !== undefined) return text(variable.default);
    return Array.isArray(variable.enum) && variable.enum.length ? text(variable.enum[0]) : whole;
  });
}

function baseUrlOf(doc, report) {
  let url;
  if (doc.swagger) {
    const schemes = list(doc.schemes);
    const scheme = schemes.includes('https') ? 'https' : (schemes[0] || 'https');
    url = doc.host ? `${scheme}://${doc.host}${text(doc.basePath)}` : text(doc.basePath);
  } else {
    url = serverUrl(list(doc.servers)[0]);
  }
  url = url.replace(/\/+$/, '');
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(url)) report.warn('importer.warning.noServer');
  return url;
}

// ---- examples ----

const STRING_FORMATS = {
  'date-time': '2024-01-01T00:00:00Z',
  date: '2024-01-01',
  time: '00:00:00',
  email: 'user@example.com',
  uuid: '3fa85f64-5717-4562-b3fc-2c963f66afa6',
  uri: 'https://example.com',
  url: 'https://example.com',
  hostname: 'example.com',
  ipv4: '192.0.2.1',
  ipv6: '2001:db8::1',
  byte: 'U3RyaW5n',
  password: 'string',
};

function typeOf(schema) {
  const type = Array.isArray(schema.type) ? schema.type.find((x) => x !== 'null') : schema.type;
  if (type) return type;
  if (isObject(schema.properties)) return 'object';
  if (schema.items) return 'array';
  return undefined;
}

// A value that fits the schema: its own example, default, constant or first choice where it
// gives one, otherwise built from its type. Write-only fields are in, read-only ones out.
function exampleOf(input, resolve, depth = 0, trail = new Set()) {
  const schema = resolve(input);
  if (!isObject(schema) || depth > MAX_EXAMPLE_DEPTH || trail.has(schema)) return undefined;
  if (schema.example !== undefined) return schema.example;
  if (Array.isArray(schema.examples) && schema.examples.length) return schema.examples[0];
  if (schema.default !== undefined) return schema.default;
  if (schema.const !== undefined) return schema.const;
  if (Array.isArray(schema.enum) && schema.enum.length) return schema.enum[0];
  trail.add(schema);
  try {
    if (Array.isArray(schema.allOf) && schema.allOf.length) {
      const parts = schema.allOf.map((part) => exampleOf(part, resolve, depth + 1, trail));
      if (parts.every((part) => isObject(part) || part === undefined)) {
        const merged = Object.assign({}, ...parts.filter(Boolean));
        const own = isObject(schema.properties) ? objectExample(schema, resolve, depth, trail) : {};
        return { ...merged, ...own };
      }
      return parts.find((part) => part !== undefined);
    }
    for (const key of ['oneOf', 'anyOf']) {
      if (Array.isArray(schema[key]) && schema[key].length) return exampleOf(schema[key][0], resolve, depth + 1, trail);
    }
    switch (typeOf(schema)) {
      case 'object': return objectExample(schema, resolve, depth, trail);
      case 'array': {
        const item = exampleOf(schema.items, resolve, depth + 1, trail);
        return item === undefined ? [] : [item];
      }
      case 'string': return STRING_FORMATS[schema.format] ?? (schema.format === 'binary' ? '' : 'string');
      case 'integer': return schema.minimum !== undefined ? Math.ceil(schema.minimum) : 0;
      case 'number': return schema.minimum !== undefined ? schema.minimum : 0;
      case 'boolean': return true;
      case 'null': return null;
      default: return undefined;
    }
  } finally {
    trail.delete(schema);
  }
}

function objectExample(schema, resolve, depth, trail) {
  const out = {};
  for (const [name, property] of Object.entries(isObject(schema.properties) ? schema.properties : {})) {
    const resolved = resolve(property);
    if (isObject(resolved) && resolved.readOnly) continue;
    const value = exampleOf(property, resolve, depth + 1, trail);
    if (value !== undefined) out[name] = value;
  }
  return out;
}

// A media type's example: `example`, the first of `examples` (3.x: objects with a value), or
// one built from its schema.
function mediaExample(media, resolve, report) {
  if (!isObject(media)) return undefined;
  if (media.example !== undefined) return media.example;
  if (isObject(media.examples)) {
    for (const entry of Object.values(media.examples)) {
      const example = resolve(entry);
      if (isObject(example) && example.value !== undefined) return example.value;
      if (isObject(example) && example.externalValue) report.notCarried('importer.notCarried.externalExamples');
    }
  }
  return exampleOf(media.schema, resolve);
}

// A value the schema itself names: its example, default, constant or first choice.
function namedValue(input, resolve) {
  const schema = resolve(input);
  if (!isObject(schema)) return undefined;
  if (schema.example !== undefined) return schema.example;
  if (Array.isArray(schema.examples) && schema.examples.length) return schema.examples[0];
  if (schema.default !== undefined) return schema.default;
  if (schema.const !== undefined) return schema.const;
  if (Array.isArray(schema.enum) && schema.enum.length) return schema.enum[0];
  if (typeOf(schema) === 'array') {
    const item = namedValue(schema.items, resolve);
    return item === undefined ? undefined : [item];
  }
  return undefined;
}

// A parameter's value as written in a request: an example the document gives, never one made up
// from the type alone (undefined then).
function parameterValue(parameter, resolve, report) {
  let value = parameter.example;
  if (value === undefined && isObject(parameter.examples)) {
    const first = resolve(Object.values(parameter.examples)[0]);
    if (isObject(first)) value = first.value;
  }
  // Swagger 2.0: the vendor example, or the type's own keys on the parameter itself.
  if (value === undefined) value = parameter['x-example'];
  if (value === undefined && parameter.schema) value = namedValue(parameter.schema, resolve);
  if (value === undefined && isObject(parameter.content)) {
    const media = resolve(Object.values(parameter.content)[0]);
    if (isObject(media)) value = media.example !== undefined ? media.example : namedValue(media.schema, resolve);
  }
  if (value === undefined && !parameter.schema) value = namedValue(parameter, resolve);
  if (value === undefined || value === null) return undefined;
  if (Array.isArray(value)) return value.map((v) => (isObject(v) ? JSON.stringify(v) : text(v))).join(',');
  return isObject(value) ? JSON.stringify(value) : text(value);
}

// A variable reference for a value the document does not give: sending then names it as
// undefined instead of sending a made-up value.
const reference = (name) => `{{${text(name).replace(/[^A-Za-z0-9_.-]/g, '_')}}}`;

// ---- operations ----

// Path-level parameters, replaced by the operation's own of the same name and place.
function parametersOf(pathItem, operation, resolve) {
  const byKey = new Map();
  for (const source of [pathItem.parameters, operation.parameters]) {
    for (const entry of list(source)) {
      const parameter = resolve(entry);
      if (isObject(parameter) && parameter.name && parameter.in) byKey.set(`${parameter.in}:${parameter.name}`, parameter);
    }
  }
  return [...byKey.values()];
}

// The auth of the first security requirement that can be carried; its values are variables
// named after the scheme, so a secret is filled in once, in the environment.
function authOf(requirements, schemes, resolve, report, secrets) {
  const alternatives = list(requirements);
  if (alternatives.length === 0 || alternatives.some((req) => isObject(req) && Object.keys(req).length === 0)) return defaultAuth();
  for (const requirement of alternatives) {
    for (const name of Object.keys(isObject(requirement) ? requirement : {})) {
      const scheme = resolve(schemes[name]);
      if (!isObject(scheme)) continue;
      const variable = name.replace(/[^A-Za-z0-9_.-]/g, '_');
      const type = text(scheme.type).toLowerCase();
      const httpScheme = text(scheme.scheme).toLowerCase();
      if ((type === 'http' && httpScheme === 'bearer') || type === 'oauth2' || type === 'openidconnect') {
        secrets.add(variable);
        return { ...defaultAuth(), type: 'bearer', token: `{{${variable}}}` };
      }
      if ((type === 'http' && httpScheme === 'basic') || type === 'basic') {
        secrets.add(`${variable}_user`);
        secrets.add(`${variable}_password`);
        return { ...defaultAuth(), type: 'basic', user: `{{${variable}_user}}`, pass: `{{${variable}_password}}` };
      }
      if (type === 'apikey' && (scheme.in === 'header' || scheme.in === 'query')) {
        secrets.add(variable);
        return { ...defaultAuth(), type: 'apikey', apiKeyKey: text(scheme.name), apiKeyValue: `{{${variable}}}`, apiKeyIn: scheme.in };
      }
    }
  }
  report.notCarried('importer.notCarried.securitySchemes');
  return defaultAuth();
}

const HEADERS_SET_ELSEWHERE = new Set(['accept', 'content-type', 'authorization']);

function pathWithValues(path, parameters, resolve, report) {
  const byName = new Map(parameters.filter((p) => p.in === 'path').map((p) => [p.name, p]));
  return path.replace(/\{([^}]+)\}/g, (whole, name) => {
    const parameter = byName.get(name);
    const value = parameter ? parameterValue(parameter, resolve, report) : undefined;
    return value === undefined ? reference(name) : encodeURIComponent(value);
  });
}

function pickMedia(content) {
  const types = Object.keys(isObject(content) ? content : {});
  const find = (test) => types.find((type) => test(type.toLowerCase().split(';')[0].trim()));
  return find((type) => type === 'application/json' || type.endsWith('+json'))
    || find((type) => type === 'application/x-www-form-urlencoded')
    || find((type) => type === 'multipart/form-data')
    || find((type) => type.endsWith('/xml') || type.endsWith('+xml'))
    || find((type) => type.startsWith('text/'))
    || types[0];
}

function formRows(schema, resolve, multipart) {
  const resolved = resolve(schema);
  if (!isObject(resolved)) return [];
  const required = new Set(list(resolved.required));
  const example = exampleOf(resolved, resolve);
  return Object.entries(isObject(resolved.properties) ? resolved.properties : {}).map(([name, property]) => {
    const prop = resolve(property) || {};
    const file = multipart && (prop.format === 'binary' || prop.type === 'file' || prop.contentMediaType);
    const value = isObject(example) && example[name] !== undefined && !file
      ? (isObject(example[name]) ? JSON.stringify(example[name]) : text(example[name])) : '';
    return { ...row(name, value, required.has(name)), ...(multipart ? { partType: file ? 'file' : 'text' } : {}) };
  });
}

function bodyFromContent(item, content, resolve, report) {
  const type = pickMedia(content);
  if (!type) return;
  const media = resolve(content[type]) || {};
  const bare = type.toLowerCase().split(';')[0].trim();
  if (bare === 'application/x-www-form-urlencoded') {
    item.bodyMode = 'urlencoded';
    item.bodyUrlEncoded = formRows(media.schema, resolve, false);
    return;
  }
  if (bare === 'multipart/form-data') {
    item.bodyMode = 'formdata';
    item.bodyFormData = formRows(media.schema, resolve, true);
    return;
  }
  const example = mediaExample(media, resolve, report);
  if (bare === 'application/json' || bare.endsWith('+json')) {
    item.bodyMode = 'json';
    item.bodyText = example === undefined ? '' : JSON.stringify(example, null, 2);
  } else if (bare.endsWith('/xml') || bare.endsWith('+xml')) {
    item.bodyMode = 'xml';
    item.bodyText = typeof example === 'string' ? example : '';
  } else {
    item.bodyMode = 'text';
    item.bodyText = typeof example === 'string' ? example : (example === undefined ? '' : JSON.stringify(example, null, 2));
  }
  if (bare !== 'application/json') item.headers.push(row('Content-Type', type));
}

// Swagger 2.0: a body parameter, or form parameters, with the media types of `consumes`.
function bodyFromSwagger(item, parameters, consumes, resolve, report) {
  const bodyParameter = parameters.find((p) => p.in === 'body');
  const formParameters = parameters.filter((p) => p.in === 'formData');
  if (bodyParameter) {
    const type = consumes.find((c) => /json/i.test(c)) || consumes[0] || 'application/json';
    const example = bodyParameter['x-example'] !== undefined ? bodyParameter['x-example'] : exampleOf(bodyParameter.schema, resolve);
    bodyFromContent(item, { [type]: { schema: bodyParameter.schema, ...(example !== undefined ? { example } : {}) } }, resolve, report);
  } else if (formParameters.length) {
    const multipart = formParameters.some((p) => p.type === 'file') || consumes.some((c) => /multipart\/form-data/i.test(c));
    const rows = formParameters.map((p) => {
      const file = p.type === 'file';
      const value = file ? '' : (parameterValue(p, resolve, report) ?? (p.required === true ? reference(p.name) : ''));
      return { ...row(p.name, value, p.required === true), ...(multipart ? { partType: file ? 'file' : 'text' } : {}) };
    });
    item.bodyMode = multipart ? 'formdata' : 'urlencoded';
    if (multipart) item.bodyFormData = rows;
    else item.bodyUrlEncoded = rows;
  }
}

function operationUrl(doc, pathItem, operation, baseUrl) {
  // A server of the operation or its path overrides the document's.
  const own = list(operation.servers)[0] || list(pathItem.servers)[0];
  if (own && !doc.swagger) {
    const url = serverUrl(own).replace(/\/+$/, '');
    if (url && url !== baseUrl) return url;
  }
  return `{{${BASE_URL}}}`;
}

function readOperation(context, path, pathItem, method, operation) {
  const { doc, resolve, report, schemes, secrets, baseUrl } = context;
  const parameters = parametersOf(pathItem, operation, resolve);
  const item = newRequest({
    name: text(operation.summary).trim() || text(operation.operationId) || `${method.toUpperCase()} ${path}`,
    description: text(operation.description),
    method: method.toUpperCase(),
    url: '',
    params: [],
    headers: [],
  });
  const query = [];
  // Required parameters are on, optional ones off; a required one without an example is a
  // variable reference.
  const valueOf = (parameter) => {
    const value = parameterValue(parameter, resolve, report);
    if (value !== undefined) return value;
    return parameter.required === true ? reference(parameter.name) : '';
  };
  for (const parameter of parameters) {
    if (parameter.in === 'query') {
      query.push(row(parameter.name, valueOf(parameter), parameter.required === true));
    } else if (parameter.in === 'header') {
      if (HEADERS_SET_ELSEWHERE.has(text(parameter.name).toLowerCase())) continue;
      item.headers.push(row(parameter.name, valueOf(parameter), parameter.required === true));
    } else if (parameter.in === 'cookie') {
      report.notCarried('importer.notCarried.cookieParameters');
    }
  }
  const encoded = (value) => (/^\{\{[^{}]+\}\}$/.test(value) ? value : encodeURIComponent(value));
  const on = query.filter((q) => !q.disabled).map((q) => `${encodeURIComponent(q.key)}=${encoded(q.value)}`);
  item.params = query;
  item.url = operationUrl(doc, pathItem, operation, baseUrl)
    + pathWithValues(path, parameters, resolve, report) + (on.length ? `?${on.join('&')}` : '');

  if (doc.swagger) {
    const consumes = list(operation.consumes).length ? list(operation.consumes) : list(doc.consumes);
    bodyFromSwagger(item, parameters, consumes, resolve, report);
  } else {
    const requestBody = resolve(operation.requestBody);
    if (isObject(requestBody)) bodyFromContent(item, requestBody.content, resolve, report);
  }
  item.auth = authOf(operation.security !== undefined ? operation.security : doc.security, schemes, resolve, report, secrets);
  return item;
}

function securitySchemes(doc) {
  if (doc.swagger) return isObject(doc.securityDefinitions) ? doc.securityDefinitions : {};
  return isObject(doc.components) && isObject(doc.components.securitySchemes) ? doc.components.securitySchemes : {};
}

function versionOf(doc) {
  if (!isObject(doc)) return null;
  if (text(doc.swagger) === '2.0') return '2.0';
  const match = /^3\.[01](\.\d+)?$/.exec(text(doc.openapi));
  return match ? text(doc.openapi) : null;
}

export async function importText(source, { signal, onProgress } = {}) {
  signal?.throwIfAborted();
  const doc = await parseDocument(source);
  if (!versionOf(doc)) throw new Error(t('importer.error.openapiVersion'));
  if (!isObject(doc.paths) && !isObject(doc.webhooks)) throw new Error(t('importer.error.openapiPaths'));
  const report = new ImportReport();
  signal?.throwIfAborted();
  const resolve = await referenceResolver(doc, report);
  const baseUrl = baseUrlOf(doc, report);
  const context = { doc, resolve, report, schemes: securitySchemes(doc), secrets: new Set(), baseUrl };

  const operations = [];
  for (const [path, entry] of Object.entries(isObject(doc.paths) ? doc.paths : {})) {
    const pathItem = resolve(entry);
    if (!isObject(pathItem)) continue;
    for (const method of OPERATION_METHODS) {
      if (isObject(pathItem[method])) operations.push([path, pathItem, method, pathItem[method]]);
    }
  }
  if (isObject(doc.webhooks)) report.notCarried('importer.notCarried.webhooks', Object.keys(doc.webhooks).length);

  // Grouped by first tag, in the order the document lists its tags, then in order of use.
  const groups = new Map(list(doc.tags).filter((tag) => isObject(tag) && tag.name).map((tag) => [text(tag.name), []]));
  const untagged = [];
  const pace = pacer({ signal, onProgress, total: operations.length });
  let done = 0;
  for (const [path, pathItem, method, operation] of operations) {
    if (method === 'trace') {
      report.notCarried('importer.notCarried.traceOperations');
    } else {
      const item = readOperation(context, path, pathItem, method, operation);
      const tag = list(operation.tags).map(text).find(Boolean);
      if (tag) {
        item.name = `${tag}${FOLDER_SEPARATOR}${item.name}`;
        if (!groups.has(tag)) groups.set(tag, []);
        groups.get(tag).push(item);
      } else {
        untagged.push(item);
      }
      report.requests += 1;
    }
    done += 1;
    await pace.step(done);
  }

  const items = [...[...groups.values()].flat(), ...untagged];
  const info = isObject(doc.info) ? doc.info : {};
  const name = text(info.title) || 'OpenAPI';
  const variables = [{ name: BASE_URL, value: baseUrl, sensitive: false }];
  for (const secret of context.secrets) variables.push({ name: secret, value: '', sensitive: true });
  return {
    collections: [{ id: newId(), name, description: text(info.description), items }],
    environment: { name, variables },
    report: report.result(),
  };
}
