// Aids of the WritePython editor: a heuristic syntax check and member hints under the cursor.
// Nothing here runs the code or calls the backend. The analysis (checkPythonSyntax, memberHints,
// hintContext) is pure and runs under node; attachMemberHints drives the popup in the page.

import { t } from '../core/i18n.js';

// The Python editor's options: indent 4, Tab and Shift-Tab indent and unindent a selection,
// Tab alone inserts four spaces.
export const PYTHON_EDITOR_OPTIONS = Object.freeze({
  mode: 'python',
  lineNumbers: true,
  indentUnit: 4,
  smartIndent: true,
  lineWrapping: true,
  extraKeys: {
    Tab: (cm) => {
      if (cm.somethingSelected()) cm.indentSelection('add');
      else cm.replaceSelection('    ', 'end');
    },
    'Shift-Tab': (cm) => cm.indentSelection('subtract'),
  },
});

export const BRACKETS_MESSAGE_KEY = 'py.brackets';

const CLOSER_OF = { '(': ')', '[': ']', '{': '}' };

function splitLines(code) {
  return String(code ?? '').split(/\r\n|\r|\n/);
}

// Column of the first character that is not a blank or a tab.
function indentOf(line) {
  return line.length - line.replace(/^[ \t]+/, '').length;
}

// Every bracket counts, inside strings and comments too: the check is a quick hint, not a parser.
function bracketsBalanced(code) {
  const expected = [];
  for (let i = 0; i < code.length; i++) {
    const ch = code[i];
    if (ch === '(' || ch === '[' || ch === '{') expected.push(CLOSER_OF[ch]);
    else if ((ch === ')' || ch === ']' || ch === '}') && expected.pop() !== ch) return false;
  }
  return expected.length === 0;
}

// A message describing the first likely fault, or null when the code passes.
export function checkPythonSyntax(code) {
  const text = String(code ?? '');
  if (!bracketsBalanced(text)) return t(BRACKETS_MESSAGE_KEY);
  const lines = splitLines(text);
  for (let i = 0; i < lines.length - 1; i++) {
    if (!lines[i].trim().endsWith(':')) continue;
    const next = lines[i + 1];
    if (next.trim() === '') continue;
    if (indentOf(next) <= indentOf(lines[i])) return t('py.indent', { line: i + 1 });
  }
  return null;
}

export const BUILTIN_MEMBERS = Object.freeze({
  list: ['append', 'extend', 'insert', 'remove', 'pop', 'clear', 'sort', 'reverse', 'count', 'index'],
  dict: ['get', 'keys', 'values', 'items', 'update', 'pop', 'popitem', 'clear', 'setdefault'],
  str: ['upper', 'lower', 'title', 'strip', 'lstrip', 'rstrip', 'split', 'rsplit', 'replace', 'find',
    'startswith', 'endswith', 'capitalize', 'count', 'join', 'isnumeric', 'islower', 'isupper'],
  int: ['bit_length', 'to_bytes', '__add__', '__sub__', '__mul__'],
  float: ['is_integer', '__add__', '__sub__', '__mul__'],
  bool: ['__bool__', '__and__', '__or__'],
});

// The members with a line of help (py.doc.<member> in the dictionaries); members of the code's own
// classes and the operators have none.
const DOCUMENTED = new Set([
  'append', 'extend', 'insert', 'remove', 'pop', 'clear', 'sort', 'reverse', 'count', 'index', 'get', 'keys', 'values', 'items', 'update', 'popitem', 'setdefault', 'upper', 'lower', 'title', 'strip', 'lstrip', 'rstrip', 'split', 'rsplit', 'replace', 'find', 'startswith', 'endswith', 'capitalize', 'isnumeric', 'islower', 'isupper', 'join', 'bit_length', 'to_bytes', 'is_integer', '__bool__',
]);

export function memberDoc(member) {
  return DOCUMENTED.has(member) ? t(`py.doc.${member}`) : '';
}

const NAME = '[A-Za-z_][A-Za-z0-9_]*';
const CLASS_LINE = new RegExp(`^[ \\t]*class[ \\t]+(${NAME})`);
const DEF_IN_LINE = new RegExp(`\\bdef[ \\t]+(${NAME})[ \\t]*\\(`);
const SELF_ATTRIBUTES = new RegExp(`\\bself[ \\t]*\\.[ \\t]*(${NAME})[ \\t]*=(?!=)`, 'g');

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The classes of the code in code order: { name, attributes, methods }. A class body is every
// following line indented deeper than the class line; blank lines do not end it (a method is
// usually followed by one), the first line with content at the class's depth or less does.
export function findClasses(code) {
  const lines = splitLines(code);
  const classes = [];
  lines.forEach((line, start) => {
    const header = CLASS_LINE.exec(line);
    if (!header) return;
    const depth = indentOf(line);
    const attributes = [];
    const methods = [];
    for (let i = start + 1; i < lines.length; i++) {
      const body = lines[i];
      if (body.trim() === '') continue;
      if (indentOf(body) <= depth) break;
      const def = DEF_IN_LINE.exec(body);
      if (def && !methods.includes(def[1])) methods.push(def[1]);
      for (const match of body.matchAll(SELF_ATTRIBUTES)) {
        if (!attributes.includes(match[1])) attributes.push(match[1]);
      }
    }
    classes.push({ name: header[1], attributes, methods });
  });
  return classes;
}

// The type an assignment's right-hand side shows at a glance, or null when it shows none.
function literalType(value) {
  if (value.startsWith('[')) return 'list';
  if (value.startsWith('{')) return 'dict';
  if (/^(?:[rRuUfF]|[rR][fF]|[fF][rR])?["']/.test(value)) return 'str';
  if (/^-?\d+\.\d*|^-?\.\d/.test(value)) return 'float';
  if (/^-?\d/.test(value)) return 'int';
  if (/^(?:True|False)\b/.test(value)) return 'bool';
  if (/^None\b/.test(value)) return 'none';
  return null;
}

// The member names offered after `name.` in this code: the attributes then the methods of the
// first class (in code order) that the code assigns to the name by a call, otherwise the members
// of the built-in type that the name's last literal assignment shows.
export function memberHints(code, name) {
  const text = String(code ?? '');
  if (typeof name !== 'string' || !new RegExp(`^${NAME}$`).test(name)) return [];
  const target = escapeRegExp(name);

  // One pass for the calls assigned to the name; the classes are read only when there are some.
  const made = new RegExp(`(?:^|[^A-Za-z0-9_.])${target}[ \\t]*=[ \\t]*(${NAME})[ \\t]*\\(`, 'gm');
  const called = new Set(Array.from(text.matchAll(made), (match) => match[1]));
  if (called.size > 0) {
    const cls = findClasses(text).find((candidate) => called.has(candidate.name));
    if (cls) return [...new Set([...cls.attributes, ...cls.methods])];
  }

  const assignment = new RegExp(`^[ \\t]*${target}[ \\t]*=(?!=)[ \\t]*(.*)$`);
  let type = null;
  for (const line of splitLines(text)) {
    const match = assignment.exec(line);
    if (!match) continue;
    const found = literalType(match[1]);
    if (found) type = found;
  }
  return type && BUILTIN_MEMBERS[type] ? [...BUILTIN_MEMBERS[type]] : [];
}

const CONTEXT = new RegExp(`(${NAME})\\.(${NAME}|)$`);

// What the text before the cursor asks hints for: { name, partial }, or null when it does not end
// in a name, a "." and a partial member name.
export function hintContext(textBeforeCursor) {
  const match = CONTEXT.exec(textBeforeCursor);
  return match ? { name: match[1], partial: match[2] } : null;
}

// The candidates for the text before the cursor in this code, filtered by the partial name.
export function hintsAt(code, textBeforeCursor) {
  const context = hintContext(textBeforeCursor);
  if (!context) return null;
  const members = memberHints(code, context.name).filter((member) => member.startsWith(context.partial));
  return members.length ? { ...context, members } : null;
}

// ---- The popup ------------------------------------------------------------------------------

export const POPUP_ID = 'writepy-hints';

// Text the user typed or deleted; text set by code (setValue, our own insertion) has other origins.
const TYPED = new Set(['+input', '*compose']);

function popupElement() {
  let popup = document.getElementById(POPUP_ID);
  if (!popup) {
    popup = document.createElement('div');
    popup.id = POPUP_ID;
    popup.className = 'wp-hints';
    popup.setAttribute('role', 'listbox');
    popup.setAttribute('aria-label', t('py.hints'));
    popup.hidden = true;
    // A press anywhere in the popup (its scroll bar included) must not take the editor's focus,
    // which would close it.
    popup.addEventListener('mousedown', (event) => event.preventDefault());
    document.body.append(popup);
  }
  return popup;
}

// Drives the hints popup from a CodeMirror editor's events. Returns { close } so that the node
// dialog can close the popup when it opens and when it closes.
export function attachMemberHints(editor) {
  const popup = popupElement();
  let state = null; // { from, members, selected } while open

  const keys = {
    Up: () => move(-1),
    Down: () => move(1),
    Tab: () => pick(state.selected),
    Enter: () => pick(state.selected),
    Esc: () => close(),
  };

  function textBeforeCursor() {
    const cursor = editor.getCursor();
    return { cursor, text: editor.getLine(cursor.line).slice(0, cursor.ch) };
  }

  function close() {
    if (!state) return;
    state = null;
    editor.removeKeyMap(keys);
    popup.hidden = true;
    popup.replaceChildren();
    const input = editor.getInputField();
    input.setAttribute('aria-expanded', 'false');
    input.removeAttribute('aria-activedescendant');
  }

  function render() {
    popup.replaceChildren();
    state.members.forEach((member, index) => {
      const entry = document.createElement('div');
      entry.className = index === state.selected ? 'wp-hint wp-hint-active' : 'wp-hint';
      entry.id = `${POPUP_ID}-${index}`;
      entry.setAttribute('role', 'option');
      entry.setAttribute('aria-selected', String(index === state.selected));
      const name = document.createElement('span');
      name.className = 'wp-hint-name';
      name.textContent = member;
      entry.append(name);
      const doc = memberDoc(member);
      if (doc) {
        const line = document.createElement('span');
        line.className = 'wp-hint-doc';
        line.textContent = doc;
        entry.append(line);
      }
      // Pressing (not clicking) inserts, and keeps the editor's focus.
      entry.addEventListener('mousedown', (event) => {
        event.preventDefault();
        pick(index);
      });
      popup.append(entry);
    });
    // Screen readers follow the highlight from the editor's own input, which keeps the focus.
    const input = editor.getInputField();
    input.setAttribute('aria-controls', POPUP_ID);
    input.setAttribute('aria-expanded', 'true');
    input.setAttribute('aria-activedescendant', `${POPUP_ID}-${state.selected}`);
  }

  // Under the cursor, 2 px below its bottom; above it when the window has no room below, and
  // pulled back inside the window at the right.
  function place() {
    const at = editor.cursorCoords(null, 'window');
    popup.hidden = false;
    popup.style.left = '0px';
    popup.style.top = '0px';
    const { width, height } = popup.getBoundingClientRect();
    const left = Math.max(4, Math.min(at.left, window.innerWidth - width - 4));
    let top = at.bottom + 2;
    if (top + height > window.innerHeight - 4 && at.top - 2 - height >= 4) top = at.top - 2 - height;
    popup.style.left = `${Math.round(left)}px`;
    popup.style.top = `${Math.round(top)}px`;
  }

  function scrollSelectedIntoView() {
    popup.children[state.selected]?.scrollIntoView({ block: 'nearest' });
  }

  // Recomputes the candidates from the text before the cursor; opens, refreshes or closes.
  function update() {
    const { cursor, text } = textBeforeCursor();
    const found = hintsAt(editor.getValue(), text);
    if (!found) {
      close();
      return;
    }
    const from = { line: cursor.line, ch: cursor.ch - found.partial.length };
    const previous = state ? state.members[state.selected] : null;
    const kept = previous ? found.members.indexOf(previous) : -1;
    if (!state) editor.addKeyMap(keys);
    state = { from, members: found.members, selected: kept >= 0 ? kept : 0 };
    render();
    place();
    scrollSelectedIntoView();
  }

  function move(step) {
    const count = state.members.length;
    state.selected = (state.selected + step + count) % count;
    render();
    scrollSelectedIntoView();
  }

  function pick(index) {
    if (!state) return;
    const member = state.members[index];
    const to = editor.getCursor();
    const from = state.from;
    close();
    editor.replaceRange(member, from, to, 'complete');
    editor.focus();
  }

  editor.on('changes', (cm, changes) => {
    const typed = changes.filter((change) => TYPED.has(change.origin));
    if (state && changes.some((change) => TYPED.has(change.origin) || change.origin === '+delete')) {
      update();
      return;
    }
    const last = typed[typed.length - 1];
    if (last && last.text.join('\n').endsWith('.')) update();
  });
  // A cursor move that leaves the member being typed closes the popup; one that stays narrows it.
  editor.on('cursorActivity', () => {
    if (state) update();
  });
  editor.on('blur', () => close());
  editor.on('scroll', () => {
    if (state) place();
  });

  return { close };
}
