// Recognising and formatting the texts users type into payloads, bodies and answers: JSON and
// XML. No DOM is touched beyond the XML parser and serialiser, which the caller may pass in.

// "json" for a text shaped as an object or a list, "xml" for one shaped as markup, else "".
export function detectTextKind(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return '';
  const first = trimmed[0];
  const last = trimmed[trimmed.length - 1];
  if ((first === '{' && last === '}') || (first === '[' && last === ']')) return 'json';
  if (first === '<' && last === '>') return 'xml';
  return '';
}

function browserXml() {
  return { DOMParser: globalThis.DOMParser, XMLSerializer: globalThis.XMLSerializer };
}

// Parses text as an XML document; returns { doc } or { error } with the parser's own text.
export function parseXml(text, xml = browserXml()) {
  let doc;
  try {
    doc = new xml.DOMParser().parseFromString(String(text ?? ''), 'application/xml');
  } catch (err) {
    return { error: err && err.message ? err.message : String(err) };
  }
  const failure = doc.getElementsByTagName('parsererror')[0];
  if (failure) return { error: failure.textContent || 'parsererror' };
  if (!doc.documentElement) return { error: 'documento vacío' };
  return { doc };
}

// The document serialised again with a line break between every "><" pair.
export function formatXmlText(text, xml = browserXml()) {
  const { doc, error } = parseXml(text, xml);
  if (error !== undefined) throw new Error('XML inválido');
  return new xml.XMLSerializer().serializeToString(doc).replace(/></g, '>\n<');
}

// The same value written with two-space indentation; throws the parser's error on bad JSON.
export function formatJsonText(text) {
  return JSON.stringify(JSON.parse(text), null, 2);
}
