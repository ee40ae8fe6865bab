// The settings record as the configuration view holds it: every value it shows is of the kind it
// expects, and keys it does not know (PyRunner, ...) travel through untouched back to the backend.

export const DEFAULTS = Object.freeze({
  language: 'es',
  timeOutBuilder: 10000,
  timeOutApiClient: 15000,
  functionName: 'main',
  pythonType: 'python_normal',
});

export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Sets an own entry even for names such as "__proto__", which a plain assignment would swallow.
export function setEntry(map, key, value) {
  Object.defineProperty(map, key, { value, enumerable: true, writable: true, configurable: true });
  return map;
}

function textOr(value, fallback) {
  return typeof value === 'string' ? value : fallback;
}

function numberOr(value, fallback) {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function normaliseFolders(value) {
  const folders = {};
  if (Array.isArray(value)) {
    value.forEach((element, index) => {
      if (typeof element === 'string' && element !== '') setEntry(folders, `path_${index + 1}`, element);
    });
  } else if (isPlainObject(value)) {
    for (const [key, path] of Object.entries(value)) setEntry(folders, key, path);
  }
  return folders;
}

function normaliseVariable(entry) {
  if (typeof entry === 'string') return { Value: entry, SensitiveData: false };
  if (!isPlainObject(entry)) return { Value: '', SensitiveData: false };
  return {
    ...entry,
    Value: textOr(entry.Value, ''),
    SensitiveData: typeof entry.SensitiveData === 'boolean' ? entry.SensitiveData : false,
  };
}

function normaliseVariables(value) {
  const variables = {};
  if (isPlainObject(value)) {
    for (const [key, entry] of Object.entries(value)) setEntry(variables, key, normaliseVariable(entry));
  }
  return variables;
}

// A fresh record; the argument is never changed.
export function normaliseConfig(raw) {
  const record = isPlainObject(raw) ? raw : {};
  const python = isPlainObject(record.ConfigPython) ? record.ConfigPython : {};
  return {
    ...record,
    Lenguaje: textOr(record.Lenguaje, DEFAULTS.language),
    TimeOutBuilder: numberOr(record.TimeOutBuilder, DEFAULTS.timeOutBuilder),
    TimeOutAPiClient: numberOr(record.TimeOutAPiClient, DEFAULTS.timeOutApiClient),
    ConfigPython: {
      ...python,
      FunctionExecute: textOr(python.FunctionExecute, DEFAULTS.functionName),
      PathInterpret: textOr(python.PathInterpret, ''),
      TypeExecutePython: textOr(python.TypeExecutePython, DEFAULTS.pythonType),
      PathDefaultFilePython: normaliseFolders(python.PathDefaultFilePython),
    },
    GlobalVar: normaliseVariables(record.GlobalVar),
  };
}

// A time-out field as a base-10 integer from its leading digits; a field that does not begin with
// a number gives 0 ("1500.7" -> 1500, "" -> 0).
export function parseTimeOut(text) {
  const value = Number.parseInt(String(text ?? '').trim(), 10);
  return Number.isFinite(value) ? value : 0;
}

// The environments as GetEnvironments gives them, read into { Active, Environments: { name:
// { Variables: { NAME: { Value, SensitiveData } } } } } with the same tolerance as the settings:
// an active name that names no environment means none.
export function normaliseEnvironments(raw) {
  const record = isPlainObject(raw) ? raw : {};
  const environments = {};
  if (isPlainObject(record.Environments)) {
    for (const [name, environment] of Object.entries(record.Environments)) {
      const variables = isPlainObject(environment) ? environment.Variables : undefined;
      setEntry(environments, name, { ...(isPlainObject(environment) ? environment : {}), Variables: normaliseVariables(variables) });
    }
  }
  const active = textOr(record.Active, '');
  return { ...record, Active: Object.hasOwn(environments, active) ? active : '', Environments: environments };
}

// The record to save: names and values trimmed, variables without a name left out.
export function collectEnvironments(record) {
  const environments = {};
  for (const [name, environment] of Object.entries(record.Environments)) {
    const variables = {};
    for (const [key, variable] of Object.entries(environment.Variables)) {
      if (key.trim()) setEntry(variables, key.trim(), { ...variable, Value: String(variable.Value ?? '').trim(), SensitiveData: variable.SensitiveData === true });
    }
    setEntry(environments, name, { ...environment, Variables: variables });
  }
  return { ...record, Active: Object.hasOwn(environments, record.Active) ? record.Active : '', Environments: environments };
}

// A new name for an environment: the reason it cannot be (a dictionary key) or null.
export function environmentNameProblem(record, name, renaming) {
  if (!name) return 'config.envs.emptyName';
  if (name !== renaming && Object.hasOwn(record.Environments, name)) return 'config.envs.exists';
  return null;
}

// The record with environment `from` called `to`, in the same place of the order; the active
// name follows.
export function renameEnvironment(record, from, to) {
  const environments = {};
  for (const [name, environment] of Object.entries(record.Environments)) setEntry(environments, name === from ? to : name, environment);
  return { ...record, Active: record.Active === from ? to : record.Active, Environments: environments };
}
