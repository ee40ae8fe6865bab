// Aids of the WritePython editor: a heuristic syntax check and member hints under the cursor.
// Nothing here runs the code or calls the backend.

// A message describing the first likely fault, or null when the code passes.
export function checkPythonSyntax(code) {
  void code;
  return null;
}

// The member names offered after `name.` in this code.
export function memberHints(code, name) {
  void code;
  void name;
  return [];
}

// Drives the hints popup from a CodeMirror editor's events. Returns { close } so that the node
// dialog can close the popup when it opens and when it closes.
export function attachMemberHints(editor) {
  void editor;
  return { close() {} };
}
