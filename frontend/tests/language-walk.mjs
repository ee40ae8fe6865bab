// The language walk's two halves, shared by the Chromium test and the window engine's test: a
// function run inside the page that lists every text a user can see (text nodes of visible
// elements, the options of visible selects, and the placeholder, title, aria-label and alt
// attributes), and a check that finds the ones that are not a text of the given dictionary.

// Where the page shows data rather than its own words: node names, kinds and ids, tab and
// request names, code, the editors' contents, figures. Their texts are not checked.
export const DATA_SELECTORS = [
  '.CodeMirror', 'code', 'pre', '.wp-hints', '.logo-badge', '.config-option-stored',
  '.node-title', '.node-type-label', '.node-id-label', '.node-description', '#node-modal-id',
  '.node-button', '.router-branch-label', '.router-target', '.tab-label',
  '.api-tree-name', '.api-collection-name', '.api-tab-name', '.api-tab-method', '.api-tree-method',
  '#api-delete-endpoint-name', '#api-response-time',
  '.config-list-key', '.config-list-main', '.config-list-sub', '.config-kv-key',
  '.var-hint-name', '.terminal-progress-value', '.timing-stat-value', '.timing-histogram', '.timing-entry-title',
  '.check-outcome-name', '.check-outcome-message', '.check-node', '.api-checks-count',
].join(', ');

// Runs in the page (Chromium's evaluate, or the driver's execute as source text): the visible
// texts under every element matching `selector`, as { text, where } with `where` a short path.
export function collectVisibleTexts({ selector, dataSelectors }) {
  const visible = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
  const where = (element) => {
    const parts = [];
    for (let e = element; e && e !== document.body && parts.length < 3; e = e.parentElement) {
      parts.unshift(e.id ? `#${e.id}` : e.classList.length ? `${e.tagName.toLowerCase()}.${e.classList[0]}` : e.tagName.toLowerCase());
    }
    return parts.join(' > ');
  };
  const found = [];
  const push = (text, element, what) => {
    const clean = String(text ?? '').replace(/\s+/g, ' ').trim();
    if (clean) found.push({ text: clean, where: `${where(element)}${what ? ` [${what}]` : ''}` });
  };
  for (const root of document.querySelectorAll(selector)) {
    const elements = [root, ...root.querySelectorAll('*')];
    for (const element of elements) {
      if (element.closest(dataSelectors)) continue;
      if (element.tagName === 'OPTION') continue;
      if (!visible(element)) continue;
      for (const name of ['placeholder', 'title', 'aria-label', 'alt']) {
        if (element.hasAttribute(name)) push(element.getAttribute(name), element, name);
      }
      if (element.tagName === 'SELECT') {
        for (const option of element.options) {
          if (!option.closest(dataSelectors)) push(option.textContent, element, 'option');
        }
        continue;
      }
      for (const child of element.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) push(child.textContent, element);
      }
    }
  }
  return found;
}

// Technical words that are the same in every language: request methods, percentiles, units.
const CODE_WORDS = new Set([
  'GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS', 'ms', 'p50', 'p90', 'p95', 'p99',
  'text', 'file', 'str', 'int', 'float', 'bool', 'json', 'KEY = VALUE', 'Python', 'Calc Python',
  'application/x-www-form-urlencoded', 'multipart/form-data', 'AM', 'PM', 'main',
  '{{NAME}}',
]);

const words = (text) => text.match(/\p{L}+/gu) || [];

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The texts of `dictionary` as whole texts and, for those with {holes}, as patterns; a text of
// several lines also stands line by line (a confirmation's message is set as one text).
export function dictionaryMatcher(dictionary) {
  const exact = new Set();
  const patterns = [];
  for (const value of Object.values(dictionary)) {
    for (const text of [value, ...value.split('\n')]) {
      const clean = text.replace(/\s+/g, ' ').trim();
      if (!clean) continue;
      if (/\{\w+\}/.test(clean)) {
        patterns.push(new RegExp(`^${clean.split(/\{\w+\}/).map(escapeRegExp).join('.+')}$`, 's'));
      } else {
        exact.add(clean);
      }
    }
  }
  return (text) => exact.has(text) || patterns.some((pattern) => pattern.test(text));
}

// The texts of `found` that are none of: a dictionary text, a code word, one of `data` (what the
// test itself put into the page), or a text made only of the words of those two (a node's
// "Name (Kind)", a time of day) and of figures and signs. Returned as "where: text" lines.
export function strayTexts(found, dictionary, data = []) {
  const known = dictionaryMatcher(dictionary);
  const given = new Set([...CODE_WORDS, ...data]);
  const givenWords = new Set([...given].flatMap(words));
  return found
    .filter(({ text }) => !(known(text) || given.has(text) || words(text).every((word) => givenWords.has(word))))
    .map(({ text, where }) => `${where}: ${JSON.stringify(text)}`);
}
