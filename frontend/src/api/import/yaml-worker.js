// Reads a YAML text off the page's thread: a document of a thousand operations takes a tenth of a
// second to parse, time in which the page could not answer input.
import { load } from 'js-yaml';

self.onmessage = ({ data }) => {
  try {
    self.postMessage({ value: load(data) });
  } catch (err) {
    self.postMessage({ error: err.message });
  }
};
