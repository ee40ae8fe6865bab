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

import { editorThemeFor, getTheme, onThemeChanged } from './theme.js';

// CodeMirror's JSON lint looks the parser up on the window when it runs.
window.jsonlint = jsonlint;

export { CodeMirror, jsonlint };

export const JSON_MODE = 'application/json';

// An editor that starts in the current theme's editor theme and follows every later change.
// The returned editor carries `stopFollowingTheme` for views that throw their editors away.
export function createEditor(place, options = {}) {
  const editor = CodeMirror(place, { ...options, theme: editorThemeFor(getTheme()) });
  editor.stopFollowingTheme = onThemeChanged((theme) => editor.setOption('theme', editorThemeFor(theme)));
  return editor;
}

export function editorFromTextArea(textarea, options = {}) {
  const editor = CodeMirror.fromTextArea(textarea, { ...options, theme: editorThemeFor(getTheme()) });
  editor.stopFollowingTheme = onThemeChanged((theme) => editor.setOption('theme', editorThemeFor(theme)));
  return editor;
}
