// {{NAME}} references in request texts, read exactly as the backend reads them: white space
// inside the braces, a name of letters, digits, "_", "-" and ".", a built-in's name starting
// with "$". Which look a reference gets, what completing a name inserts, and the text shown on
// hovering one. No DOM here.

export const BUILTINS = Object.freeze(['$timestamp', '$timestampMs', '$isoTimestamp', '$guid', '$randomInt']);

// Shown instead of a sensitive value: its length is not known to the page, nor told by this.
export const HIDDEN_VALUE = '••••••••';

const isNameChar = (c) => /[A-Za-z0-9_.-]/.test(c);
const isBlank = (c) => c === ' ' || c === '\t';

// Every reference of the text, in order: { name, begin (of "{{"), end (just past "}}") }.
export function findReferences(text) {
  const out = [];
  const source = String(text ?? '');
  for (let at = source.indexOf('{{'); at >= 0; at = source.indexOf('{{', at + 1)) {
    let i = at + 2;
    while (i < source.length && isBlank(source[i])) i += 1;
    const nameBegin = i;
    if (source[i] === '$') i += 1;
    while (i < source.length && isNameChar(source[i])) i += 1;
    const nameEnd = i;
    while (i < source.length && isBlank(source[i])) i += 1;
    if (source[i] !== '}' || source[i + 1] !== '}') continue;
    const name = source.slice(nameBegin, nameEnd);
    if (name === '' || name === '$') continue;
    out.push({ name, begin: at, end: i + 2 });
    at = i + 1;
  }
  return out;
}

// The variable list as ListVariables gives it ({ active, environments, variables: [{ name,
// sensitive, value? }] }) read into a lookup that tolerates anything missing.
export function variableIndex(list) {
  const byName = new Map();
  for (const entry of Array.isArray(list?.variables) ? list.variables : []) {
    if (entry && typeof entry.name === 'string') {
      byName.set(entry.name, { sensitive: entry.sensitive === true, value: typeof entry.value === 'string' ? entry.value : '' });
    }
  }
  return byName;
}

// "builtin", "sensitive", "defined" or "undefined": what the next request would do with it.
export function lookOf(name, index) {
  if (BUILTINS.includes(name)) return 'builtin';
  const entry = index.get(name);
  if (!entry) return 'undefined';
  return entry.sensitive ? 'sensitive' : 'defined';
}

// The text shown on hovering a reference; a sensitive value is never part of it (the page does
// not hold it), only dots.
export function hoverText(name, index, t) {
  const look = lookOf(name, index);
  const value = look === 'defined' ? index.get(name).value : look === 'sensitive' ? HIDDEN_VALUE : '';
  const what = look === 'builtin' ? t(`vars.builtin.${name.slice(1)}`) : '';
  return t(`vars.hover.${look}`, { name, value, what });
}

// When the text before the caret ends inside an opened "{{", the name typed so far and where it
// starts; otherwise null.
export function completionAt(before) {
  const match = /\{\{[ \t]*(\$?[A-Za-z0-9_.-]*)$/.exec(before);
  if (!match) return null;
  return { prefix: match[1], from: before.length - match[1].length };
}

// The names offered for a prefix: defined names, then built-ins; those starting with the prefix
// first, then those holding it, letter case aside.
export function completions(prefix, index) {
  const wanted = prefix.toLowerCase();
  const names = [...[...index.keys()].sort(), ...BUILTINS];
  const starts = names.filter((name) => name.toLowerCase().startsWith(wanted));
  const holds = names.filter((name) => !starts.includes(name) && wanted !== '' && name.toLowerCase().includes(wanted));
  return [...starts, ...holds];
}

// The edit that puts a chosen name in place of the one being typed: the name characters right
// after the caret are taken too, and the closing braces are added unless they follow already.
// Returns { from, to, text, caret } in offsets of the whole text.
export function completionEdit(text, from, caret, name) {
  let to = caret;
  while (to < text.length && isNameChar(text[to])) to += 1;
  let after = to;
  while (after < text.length && isBlank(text[after])) after += 1;
  const closed = text.startsWith('}}', after);
  const inserted = closed ? name : `${name}}}`;
  return { from, to, text: inserted, caret: closed ? after + 2 - (to - from) + name.length : from + inserted.length };
}
