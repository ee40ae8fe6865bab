// The code editor component and its add-ons, gathered here so that every view creates editors the
// same way: modes for JSON, XML, SPARQL and Python, folding, brackets, lint and search.

import CodeMirror from 'codemirror';
import jsonlint from 'jsonlint';

import 'codemirror/mode/javascript/javascript.js';
import 'codemirror/mode/xml/xml.js';
import 'codemirror/mode/sparql/sparql.js';
import 'codemirror/mode/python/python.js';
import 'codemirror/addon/fold/foldcode.js';
import 'codemirror/addon/fold/foldgutter.js';
import 'codemirror/addon/fold/brace-fold.js';
import 'codemirror/addon/fold/xml-fold.js';
import 'codemirror/addon/fold/indent-fold.js';
import 'codemirror/addon/edit/matchbrackets.js';
import 'codemirror/addon/edit/closebrackets.js';
import 'codemirror/addon/lint/lint.js';
import 'codemirror/addon/lint/json-lint.js';
import 'codemirror/addon/dialog/dialog.js';
import 'codemirror/addon/search/searchcursor.js';
import 'codemirror/addon/search/search.js';

import { editorThemeFor, getTheme, onThemeChanged } from '../core/theme.js';

// CodeMirror's JSON lint looks the parser up on the window when it runs.
window.jsonlint = jsonlint;

export { CodeMirror, jsonlint };

export const JSON_MODE = 'application/json';

const SEARCH_KEYS = Object.freeze({
  'Ctrl-F': 'findPersistent',
  'Cmd-F': 'findPersistent',
  'Ctrl-G': 'findNext',
  'Cmd-G': 'findNext',
  'Shift-Ctrl-G': 'findPrev',
  'Shift-Cmd-G': 'findPrev',
});

const JSON_GUTTERS = Object.freeze(['CodeMirror-linenumbers', 'CodeMirror-foldgutter', 'CodeMirror-lint-markers']);

// The JSON extras: fold gutter, lint markers and JSON lint, bracket matching and closing, and the
// search keys on top of the editor's own. Switching them off gives back the gutters and keys the
// editor had before they were first switched on.
export function setJsonExtras(editor, on) {
  if (!editor.state.tulvarPlain) {
    editor.state.tulvarPlain = {
      gutters: editor.getOption('gutters'),
      extraKeys: editor.getOption('extraKeys'),
    };
  }
  const plain = editor.state.tulvarPlain;
  if (on) {
    editor.setOption('gutters', [...JSON_GUTTERS]);
    editor.setOption('foldGutter', true);
    editor.setOption('matchBrackets', true);
    editor.setOption('autoCloseBrackets', true);
    editor.setOption('lint', typeof window.jsonlint?.parse === 'function');
    editor.setOption('extraKeys', { ...(plain.extraKeys || {}), ...SEARCH_KEYS });
  } else {
    editor.setOption('lint', false);
    editor.setOption('foldGutter', false);
    editor.setOption('matchBrackets', false);
    editor.setOption('autoCloseBrackets', false);
    editor.setOption('gutters', plain.gutters);
    editor.setOption('extraKeys', plain.extraKeys);
  }
}

// Changes an editor's mode, with the JSON extras on exactly for JSON.
export function setEditorMode(editor, mode) {
  editor.setOption('mode', mode);
  setJsonExtras(editor, mode === JSON_MODE);
}

function followTheme(editor, options) {
  editor.stopFollowingTheme = onThemeChanged((theme) => editor.setOption('theme', editorThemeFor(theme)));
  if (options.mode === JSON_MODE) setJsonExtras(editor, true);
  return editor;
}

// An editor that starts in the current theme's editor theme and follows every later change; a
// JSON editor starts with the JSON extras on. The returned editor carries `stopFollowingTheme`
// for views that throw their editors away.
export function createEditor(place, options = {}) {
  return followTheme(CodeMirror(place, { ...options, theme: editorThemeFor(getTheme()) }), options);
}

export function editorFromTextArea(textarea, options = {}) {
  return followTheme(CodeMirror.fromTextArea(textarea, { ...options, theme: editorThemeFor(getTheme()) }), options);
}
