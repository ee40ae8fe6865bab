// Running a tab's flow through the backend: the result, success or failure, belongs to the tab
// the run was started from, whichever tab is current when it arrives.

import { backend } from '../core/bridge.js';

// The text a result value shows: objects (lists and null included) as indented JSON, anything
// else as its plain text. A failure's Error shows its message, not the "{}" of its JSON.
export function resultText(value) {
  if (value instanceof Error) return value.message;
  if (typeof value === 'object') return JSON.stringify(value, null, 2);
  return String(value);
}

function now() {
  return new Date().toLocaleString();
}

// builder: { document(), currentTabId(), runStarted(tabId), runFinished(tabId, result) }.
// Every press starts a run of its own; nothing waits for an earlier one.
export async function runCurrentTab(builder) {
  const doc = builder.document();
  const tabId = builder.currentTabId();
  builder.runStarted(tabId);
  try {
    const value = await backend.RunFlow(doc);
    builder.runFinished(tabId, { status: 'success', response: resultText(value), format: 'json', timestamp: now() }, doc);
    console.log('Respuesta RunFlow:', value);
    console.log('Proyecto ejecutado correctamente');
  } catch (reason) {
    builder.runFinished(tabId, { status: 'error', response: resultText(reason), format: 'text', timestamp: now() }, doc);
    // A failed run is an answer the user reads in the terminal, not a fault of the page.
    console.warn('Error RunFlow:', reason);
    console.warn('Error en la ejecución del proyecto');
  }
}
