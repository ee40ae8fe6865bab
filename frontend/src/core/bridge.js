// Access to the backend's bridge object, which the shell defines as window.tulvar before this script runs.
// Every call gives a promise that settles with the decoded result or rejects with an Error holding
// the backend's error text, whatever shape the shell's own rejection had.

export const BRIDGE_METHODS = Object.freeze([
  'GetConfiguration',
  'SaveConfiguration',
  'RunEndpoint',
  'RunFlow',
  'ExportBuilderSecure',
  'ImportBuilderSecure',
  'SaveEndpointApiClient',
  'LoadEndpointApiClient',
  'SaveApiCollections',
  'RunFlowKeyed',
  'RunProgress',
  'CancelRun',
  'GetWorkspace',
  'SaveWorkspace',
  'GetEnvironments',
  'SaveEnvironments',
  'SetActiveEnvironment',
  'ListVariables',
  'UndefinedVariables',
  'RunChecks',
]);

function bridgeObject() {
  const bridge = typeof window !== 'undefined' ? window.tulvar : undefined;
  return bridge && typeof bridge === 'object' ? bridge : null;
}

export function hasBridge() {
  return bridgeObject() !== null;
}

export function hasMethod(name) {
  const bridge = bridgeObject();
  return bridge !== null && typeof bridge[name] === 'function';
}

function asError(reason) {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  if (reason && typeof reason.message === 'string') return new Error(reason.message);
  return new Error(String(reason));
}

export function callBackend(name, ...args) {
  const bridge = bridgeObject();
  if (bridge === null) {
    return Promise.reject(new Error(`Backend no disponible: la página no tiene puente con el backend (${name}).`));
  }
  if (typeof bridge[name] !== 'function') {
    return Promise.reject(new Error(`Backend no disponible: el método ${name} no existe en el puente.`));
  }
  // A shell method that throws instead of rejecting must still end in a rejected promise.
  return new Promise((resolve) => resolve(bridge[name](...args))).catch((reason) => {
    throw asError(reason);
  });
}

// One function per backend method, so views write backend.RunFlow(doc) and a misspelt name fails loudly.
export const backend = Object.freeze(
  Object.fromEntries(BRIDGE_METHODS.map((name) => [name, (...args) => callBackend(name, ...args)])),
);
