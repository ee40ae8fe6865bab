// Escaping for every text the page puts into markup built as HTML strings.

const replacements = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#039;',
};

// Nothing (null or undefined) becomes empty text, so a missing name never shows up as "undefined".
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (ch) => replacements[ch]);
}
