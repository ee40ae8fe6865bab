// The formats the import action reads. Each entry says whether a text is its own (from the text
// and the file's name) and loads its reader only when it is used. A reader's module exports
//   async importText(text, { fileName, signal, onProgress })
//     -> { collections, environment: { name, variables: [{ name, value, sensitive }] } | null,
//          report: { requests, notCarried: [{ what, count }], warnings: [string] } }
// The first entry whose detect() says yes reads the text.

import { looksLikeCurl } from './curl-detect.js';
import { detect as isOpenApi } from './openapi.js';
import { detect as isPostman } from './postman.js';

// A collection of our own: an object with a name and a list of items, as "Exportar" writes it.
function isOwnCollection(text) {
  const start = text.trimStart();
  if (!start.startsWith('{')) return false;
  try {
    const value = JSON.parse(start);
    return Boolean(value) && typeof value.name === 'string' && Array.isArray(value.items);
  } catch {
    return false;
  }
}

export const IMPORT_FORMATS = [
  { id: 'curl', labelKey: 'import.formatName.curl', detect: (text) => looksLikeCurl(text), load: () => import('./curl.js') },
  { id: 'tulvar', labelKey: 'import.formatName.tulvar', detect: (text) => isOwnCollection(text), load: () => import('./tulvar.js') },
  { id: 'postman', labelKey: 'import.formatName.postman', detect: isPostman, load: () => import('./postman.js') },
  { id: 'openapi', labelKey: 'import.formatName.openapi', detect: isOpenApi, load: () => import('./openapi.js') },
];

export function detectFormat(text, fileName = '', formats = IMPORT_FORMATS) {
  return formats.find((format) => {
    try {
      return format.detect(text, fileName);
    } catch {
      return false;
    }
  }) || null;
}

// The environments as GetEnvironments gives them, with `environment` added under a name no other
// environment has ("name", else "name (2)", "name (3)"...). The active one stays as it was.
export function withEnvironment(environments, environment) {
  const envs = environments && typeof environments === 'object' ? environments : {};
  const items = { ...(envs.Environments || {}) };
  const wanted = String(environment.name || '').trim() || 'Import';
  let name = wanted;
  for (let n = 2; Object.prototype.hasOwnProperty.call(items, name); n += 1) name = `${wanted} (${n})`;
  const variables = {};
  for (const variable of environment.variables || []) {
    if (!variable || !variable.name) continue;
    variables[variable.name] = { Value: String(variable.value ?? ''), SensitiveData: Boolean(variable.sensitive) };
  }
  items[name] = { Variables: variables };
  return { environments: { ...envs, Active: envs.Active || '', Environments: items }, name };
}
