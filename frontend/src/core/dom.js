// Building elements without HTML strings: text always enters as text, never as markup, and
// positions go through element.style (the page's content policy drops style attributes in markup).

export const SVG_NS = 'http://www.w3.org/2000/svg';

// Properties set as DOM properties rather than attributes (their live value is what matters).
const PROPERTIES = new Set(['value', 'checked', 'disabled', 'selected', 'hidden', 'readOnly', 'tabIndex']);

function applyProps(element, props) {
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') {
      element.setAttribute('class', Array.isArray(value) ? value.filter(Boolean).join(' ') : value);
    } else if (key === 'dataset') {
      Object.assign(element.dataset, value);
    } else if (key === 'style') {
      Object.assign(element.style, value);
    } else if (key.startsWith('on') && typeof value === 'function') {
      element.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (PROPERTIES.has(key)) {
      element[key] = value;
    } else {
      element.setAttribute(key, value === true ? '' : String(value));
    }
  }
}

// Appends strings (as text nodes), nodes and nested arrays; null, undefined and false are skipped.
export function append(parent, ...children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(parent, ...child);
    else parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return parent;
}

// elt('button', { class: 'btn', type: 'button', onClick: run }, 'Ejecutar')
// The second argument may be left out when it is not a plain object of properties.
export function elt(tag, props, ...children) {
  const element = document.createElement(tag);
  return build(element, props, children);
}

// The same for SVG elements (paths, markers, groups).
export function svg(tag, props, ...children) {
  return build(document.createElementNS(SVG_NS, tag), props, children);
}

function build(element, props, children) {
  if (props && typeof props === 'object' && !Array.isArray(props) && !(props instanceof Node)) {
    applyProps(element, props);
  } else if (props !== undefined) {
    children.unshift(props);
  }
  return append(element, children);
}

export function clear(element) {
  element.replaceChildren();
  return element;
}

// A keydown handler that runs `action` on Enter (not while an input method composes), as the
// button beside a new-entry field does.
export function onEnter(action) {
  return (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      action();
    }
  };
}
