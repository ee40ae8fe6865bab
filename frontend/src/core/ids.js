// Identifiers for everything the page creates: random version-4 UUIDs from the platform's
// cryptographic generator.

export function newId() {
  return crypto.randomUUID();
}
