// Whether a text is a curl command: kept apart from the reader so that detecting costs nothing at
// start-up.
export function looksLikeCurl(text) {
  return typeof text === 'string' && /^\s*curl(\.exe)?[ \t\r\n^]/i.test(text);
}
