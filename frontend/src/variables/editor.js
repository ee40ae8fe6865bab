// Variable aids for a code editor (request bodies): an overlay gives every {{NAME}} the classes
// of its look (cm-var-mark and cm-var-mark-defined, -sensitive, -builtin or -undefined) over
// whatever the body's mode draws; hovering one, or moving the cursor into it, tells its value;
// typing "{{" offers the names, chosen with the arrows and Enter or Tab.

import { CodeMirror } from '../editor/codemirror.js';
import { t } from '../core/i18n.js';
import { closeHints, hideTooltip, hintsOpenFor, moveHint, pick, showHints, showTooltip } from './popup.js';
import { completionAt, completionEdit, completions, findReferences, hoverText, lookOf } from './references.js';
import { currentIndex, onVariables } from './store.js';

const REFERENCE = /^\{\{[ \t]*(\$?[A-Za-z0-9_.-]+)[ \t]*\}\}/;

function overlay() {
  return {
    name: 'variables',
    token(stream) {
      const match = stream.match(REFERENCE);
      if (match) return `var-mark var-mark-${lookOf(match[1], currentIndex())}`;
      while (stream.next() != null && !stream.match('{{', false)) { /* up to the next "{{" */ }
      return null;
    },
  };
}

// attachEditorAids(editor) -> { destroy() }
export function attachEditorAids(editor) {
  let marks = overlay();
  editor.addOverlay(marks);
  const owner = editor.getInputField();

  // A new list can change any reference's look: the overlay is laid again.
  const stopFollowing = onVariables(() => {
    editor.removeOverlay(marks);
    marks = overlay();
    editor.addOverlay(marks);
  });

  function referenceAt(pos) {
    const line = editor.getLine(pos.line) ?? '';
    return findReferences(line).find((ref) => pos.ch > ref.begin && pos.ch < ref.end) || null;
  }

  function tooltipAt(pos, ref) {
    const start = editor.charCoords({ line: pos.line, ch: ref.begin }, 'window');
    showTooltip(hoverText(ref.name, currentIndex(), t), { left: start.left, top: start.top, bottom: start.bottom });
  }

  const wrapper = editor.getWrapperElement();
  const onMove = (event) => {
    if (!event.target.closest('.cm-var-mark')) {
      hideTooltip();
      return;
    }
    const pos = editor.coordsChar({ left: event.clientX, top: event.clientY }, 'window');
    const ref = referenceAt(pos);
    if (ref) tooltipAt(pos, ref);
    else hideTooltip();
  };
  const onLeave = () => hideTooltip();
  wrapper.addEventListener('mousemove', onMove);
  wrapper.addEventListener('mouseleave', onLeave);

  function offerNames() {
    const cursor = editor.getCursor();
    const line = editor.getLine(cursor.line);
    const context = completionAt(line.slice(0, cursor.ch));
    if (!context) {
      if (hintsOpenFor(owner)) closeHints();
      return;
    }
    const index = currentIndex();
    const at = editor.cursorCoords({ line: cursor.line, ch: context.from }, 'window');
    hideTooltip();
    showHints({
      names: completions(context.prefix, index),
      index,
      rect: { left: at.left, top: at.top, bottom: at.bottom },
      owner,
      onPick(name) {
        const edit = completionEdit(line, context.from, cursor.ch, name);
        editor.replaceRange(edit.text, { line: cursor.line, ch: edit.from }, { line: cursor.line, ch: edit.to }, '+input');
        editor.setCursor({ line: cursor.line, ch: edit.caret });
        editor.focus();
      },
    });
  }

  const onChange = (cm, change) => {
    if (change.origin === '+input' || change.origin === '+delete') offerNames();
    else if (hintsOpenFor(owner)) closeHints();
  };
  editor.on('change', onChange);

  const whenOpen = (action) => () => {
    if (!hintsOpenFor(owner)) return CodeMirror.Pass;
    action();
    return undefined;
  };
  const keys = {
    Down: whenOpen(() => moveHint(1)),
    Up: whenOpen(() => moveHint(-1)),
    Enter: whenOpen(() => pick()),
    Tab: whenOpen(() => pick()),
    Esc: whenOpen(() => closeHints()),
  };
  editor.addKeyMap(keys);

  const onKeyUp = (cm, event) => {
    if (hintsOpenFor(owner) || !/^(Arrow|Home|End)/.test(event.key)) return;
    const pos = editor.getCursor();
    const ref = referenceAt(pos);
    if (ref) tooltipAt(pos, ref);
    else hideTooltip();
  };
  editor.on('keyup', onKeyUp);
  const onBlur = () => {
    if (hintsOpenFor(owner)) closeHints();
    hideTooltip();
  };
  editor.on('blur', onBlur);

  return {
    destroy() {
      stopFollowing();
      editor.removeOverlay(marks);
      editor.removeKeyMap(keys);
      editor.off('change', onChange);
      editor.off('keyup', onKeyUp);
      editor.off('blur', onBlur);
      wrapper.removeEventListener('mousemove', onMove);
      wrapper.removeEventListener('mouseleave', onLeave);
    },
  };
}
