// Variable aids for one-line text fields: every {{NAME}} is underlined in the look of what the
// next request does with it (defined, sensitive, built-in, undefined), hovering it (or putting
// the caret in it) tells its value, and typing "{{" offers the names. The marks are empty boxes
// laid over the field, so the field's own text, colours and behaviour stay as they are; a field
// without "{{" costs nothing. One listener set per container serves all its fields, rows added
// later included.

import { elt } from '../core/dom.js';
import { t } from '../core/i18n.js';
import { closeHints, hideTooltip, hintsOpen, hintsOpenFor, moveHint, pick, showHints, showTooltip } from './popup.js';
import { completionAt, completionEdit, completions, findReferences, hoverText, lookOf } from './references.js';
import { currentIndex, onVariables, refreshVariables } from './store.js';

let measureContext = null;

// The width of `text` in the field's font, as the field draws it.
function textWidth(style, text) {
  if (!measureContext) measureContext = document.createElement('canvas').getContext('2d');
  measureContext.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return measureContext.measureText(text).width;
}

function contentBox(input, style) {
  const px = (value) => parseFloat(value) || 0;
  return {
    left: px(style.borderLeftWidth) + px(style.paddingLeft),
    top: px(style.borderTopWidth) + px(style.paddingTop),
    width: input.clientWidth - px(style.paddingLeft) - px(style.paddingRight),
    height: input.clientHeight - px(style.paddingTop) - px(style.paddingBottom),
  };
}

// attachFieldAids(root, selector) -> { refresh(), destroy() }: `selector` names the fields of
// `root` that take variables. refresh() redraws after values were set from a script and asks
// for the variable list again.
export function attachFieldAids(root, selector) {
  const drawn = new WeakMap(); // field -> { layer, marks: [{ name, left, width }] }
  const sized = new ResizeObserver((entries) => entries.forEach((entry) => draw(entry.target)));
  const isField = (element) => element instanceof HTMLInputElement && element.type !== 'password' && element.matches(selector);

  function layerOf(input) {
    let entry = drawn.get(input);
    if (!entry) {
      const layer = elt('div', { class: 'var-marks', 'aria-hidden': 'true' });
      input.after(layer);
      input.parentElement.classList.add('var-host');
      entry = { layer, marks: [] };
      drawn.set(input, entry);
      sized.observe(input);
    }
    return entry;
  }

  function draw(input) {
    const refs = input.isConnected ? findReferences(input.value) : [];
    const known = drawn.get(input);
    if (refs.length === 0 && !known) return;
    const entry = known || layerOf(input);
    const { layer } = entry;
    layer.replaceChildren();
    entry.marks = [];
    if (refs.length === 0 || input.getClientRects().length === 0) return;

    const style = getComputedStyle(input);
    const box = contentBox(input, style);
    // Over the field's content box, wherever the field sits in its container.
    const host = layer.offsetParent || input.parentElement;
    const hostRect = host.getBoundingClientRect();
    const rect = input.getBoundingClientRect();
    layer.style.left = `${rect.left - hostRect.left - host.clientLeft + host.scrollLeft + box.left}px`;
    layer.style.top = `${rect.top - hostRect.top - host.clientTop + host.scrollTop + box.top}px`;
    layer.style.width = `${Math.max(0, box.width)}px`;
    layer.style.height = `${Math.max(0, box.height)}px`;

    const index = currentIndex();
    const lineHeight = Math.min(box.height, parseFloat(style.fontSize) * 1.35);
    for (const ref of refs) {
      const left = textWidth(style, input.value.slice(0, ref.begin));
      const width = textWidth(style, input.value.slice(ref.begin, ref.end));
      entry.marks.push({ name: ref.name, left, width, begin: ref.begin, end: ref.end });
      const mark = elt('div', { class: ['var-mark', `var-mark-${lookOf(ref.name, index)}`], dataset: { name: ref.name } });
      mark.style.left = `${left - input.scrollLeft}px`;
      mark.style.width = `${width}px`;
      mark.style.top = `${(box.height - lineHeight) / 2}px`;
      mark.style.height = `${lineHeight}px`;
      layer.append(mark);
    }
  }

  function fields() {
    return [...root.querySelectorAll(selector)].filter(isField);
  }

  function drawAll() {
    for (const input of fields()) draw(input);
  }

  function markAt(input, clientX) {
    const entry = drawn.get(input);
    if (!entry) return null;
    const rect = input.getBoundingClientRect();
    const style = getComputedStyle(input);
    const x = clientX - rect.left - contentBox(input, style).left + input.scrollLeft;
    return entry.marks.find((mark) => x >= mark.left && x <= mark.left + mark.width) || null;
  }

  function tooltipFor(input, mark) {
    if (!mark) {
      hideTooltip();
      return;
    }
    const rect = input.getBoundingClientRect();
    const box = contentBox(input, getComputedStyle(input));
    const left = rect.left + box.left + mark.left - input.scrollLeft;
    showTooltip(hoverText(mark.name, currentIndex(), t), { left, top: rect.top, bottom: rect.bottom });
  }

  // The caret inside a reference tells it too, for the keyboard.
  function caretTooltip(input) {
    if (hintsOpen()) return;
    const at = input.selectionStart;
    const entry = drawn.get(input);
    tooltipFor(input, entry?.marks.find((mark) => at > mark.begin && at < mark.end) || null);
  }

  function offerNames(input) {
    const caret = input.selectionStart ?? input.value.length;
    const context = completionAt(input.value.slice(0, caret));
    if (!context) {
      if (hintsOpenFor(input)) closeHints();
      return;
    }
    const index = currentIndex();
    const style = getComputedStyle(input);
    const rect = input.getBoundingClientRect();
    const left = rect.left + contentBox(input, style).left + textWidth(style, input.value.slice(0, context.from)) - input.scrollLeft;
    hideTooltip();
    showHints({
      names: completions(context.prefix, index),
      index,
      rect: { left, top: rect.top, bottom: rect.bottom },
      owner: input,
      onPick(name) {
        const edit = completionEdit(input.value, context.from, caret, name);
        input.value = input.value.slice(0, edit.from) + edit.text + input.value.slice(edit.to);
        input.setSelectionRange(edit.caret, edit.caret);
        // The view takes the new value as it takes a typed one.
        input.dispatchEvent(new Event('input', { bubbles: true }));
      },
    });
  }

  const listeners = {
    input(event) {
      if (!isField(event.target)) return;
      draw(event.target);
      offerNames(event.target);
    },
    keydown(event) {
      if (!isField(event.target) || !hintsOpenFor(event.target)) return;
      const keys = { ArrowDown: () => moveHint(1), ArrowUp: () => moveHint(-1), Enter: () => pick(), Tab: () => pick(), Escape: () => closeHints() };
      const action = keys[event.key];
      if (!action) return;
      // Before the field's own keys (Enter sends, Escape closes a dialog).
      event.preventDefault();
      event.stopPropagation();
      action();
    },
    keyup(event) {
      if (isField(event.target) && /^(Arrow|Home|End)/.test(event.key)) caretTooltip(event.target);
    },
    scroll(event) {
      if (isField(event.target)) draw(event.target);
    },
    focusout(event) {
      if (!isField(event.target)) return;
      if (hintsOpenFor(event.target)) closeHints();
      hideTooltip();
      draw(event.target);
    },
    mousemove(event) {
      if (isField(event.target)) tooltipFor(event.target, markAt(event.target, event.clientX));
    },
    mouseout(event) {
      if (isField(event.target)) hideTooltip();
    },
  };
  for (const [type, listener] of Object.entries(listeners)) root.addEventListener(type, listener, true);
  const stopFollowing = onVariables(drawAll);
  window.addEventListener('resize', drawAll);

  return {
    refresh() {
      drawAll();
      refreshVariables();
    },
    redraw: drawAll,
    destroy() {
      for (const [type, listener] of Object.entries(listeners)) root.removeEventListener(type, listener, true);
      stopFollowing();
      window.removeEventListener('resize', drawAll);
      sized.disconnect();
    },
  };
}
