// The page's one copy of the variable list (names, sensitive flags, non-sensitive values, the
// environments and the active one), shared by the views that mark, complete and switch. It is
// asked for when a view or dialog that needs it opens and again after a save or a switch; it
// never holds a sensitive value, because ListVariables gives none.

import { backend, hasMethod } from '../core/bridge.js';
import { variableIndex } from './references.js';

let list = null; // the last answer of ListVariables, or null before the first one
let index = new Map();
const listeners = new Set();

function accept(answer) {
  list = {
    active: typeof answer?.active === 'string' ? answer.active : '',
    environments: Array.isArray(answer?.environments) ? answer.environments.filter((name) => typeof name === 'string') : [],
    variables: Array.isArray(answer?.variables) ? answer.variables : [],
  };
  index = variableIndex(list);
  for (const listener of [...listeners]) {
    try {
      listener(list, index);
    } catch (err) {
      console.error('Error al redibujar las variables:', err);
    }
  }
}

// Asks the backend again. Only the answer to the latest question is taken: one asked before a
// save or a switch may arrive after it.
let asked = 0;
export function refreshVariables() {
  if (!hasMethod('ListVariables')) return Promise.resolve(list);
  const mine = ++asked;
  return backend.ListVariables().then((answer) => {
    if (mine === asked) accept(answer);
    return list;
  }, (err) => {
    console.warn('No se pudo leer la lista de variables:', err);
    return list;
  });
}

export const currentList = () => list;
export const currentIndex = () => index;

// listener(list, index) after every answer; returns the function that stops it.
export function onVariables(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Makes `name` ("" for none) the active environment for the next run or send.
export async function switchEnvironment(name) {
  await backend.SetActiveEnvironment(name);
  return refreshVariables();
}
