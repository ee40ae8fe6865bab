// File names and bytes of what the builder saves and reads: the .tulvar package and the
// terminal's downloaded answer. Pure, so the naming rules are checked without a browser.

import { detectTextKind } from '../editor/text-format.js';

// Every run of characters outside a-z, 0-9, "-" and "_" becomes one "-".
const slug = (name) => String(name ?? '').trim().toLowerCase().replace(/[^a-z0-9_-]+/g, '-');

// The package's name: the project name made safe for a file name, "proyecto" when nothing is left.
// Leading and trailing "-" are kept, as earlier exports named them.
export function packageFileName(projectName) {
  return `${slug(projectName) || 'proyecto'}.tulvar`;
}

// The base name of a downloaded answer: like the package's, with leading and trailing "-" removed
// and "respuesta" for an empty result.
export function answerBaseName(name) {
  const base = slug(String(name ?? '').trim() || 'respuesta').replace(/^-+|-+$/g, '');
  return base || 'respuesta';
}

const ANSWER_KINDS = {
  json: { extension: '.json', type: 'application/json' },
  xml: { extension: '.xml', type: 'application/xml' },
};

// { fileName, type } of an answer saved under `name`, by the kind of its text.
export function answerFile(name, text) {
  const kind = ANSWER_KINDS[detectTextKind(text)] || { extension: '.txt', type: 'text/plain' };
  return { fileName: answerBaseName(name) + kind.extension, type: kind.type };
}

// The extension test of an imported file: the text after the last ".", lower-cased (the whole
// name when it has none), must be "tulvar".
export function isPackageFileName(fileName) {
  const name = String(fileName ?? '');
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase() === 'tulvar';
}

// Standard base64 (RFC 4648, padded) of bytes, and back. atob/btoa work on byte strings; the
// chunks keep String.fromCharCode's argument list short for packages of any size.
export function bytesToBase64(bytes) {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

// Throws on text that is not base64 (atob's own error).
export function base64ToBytes(text) {
  const binary = atob(String(text ?? ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
