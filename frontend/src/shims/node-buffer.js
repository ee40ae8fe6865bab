// Stands in for Node's global Buffer in the page's bundle (build.mjs injects it where a library
// names Buffer). json-schema-ref-parser asks Buffer.isBuffer of every result even when, as here,
// it reads no file; in the page nothing is a Node Buffer.
export const Buffer = Object.freeze({
  isBuffer: () => false,
  from() {
    throw new Error('Buffer is not available in the page');
  },
});
