// The import reader of our own collection format (the file "Exportar" writes).

import { importedCollection } from '../collections.js';

export async function importText(text) {
  const { collection, error } = importedCollection(JSON.parse(text));
  if (error) throw new Error(error);
  return {
    collections: [collection],
    environment: null,
    report: { requests: collection.items.length, notCarried: [], warnings: [] },
  };
}
