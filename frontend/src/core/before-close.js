// What the page still holds when its window closes. Views register a hand-over (a function that
// returns a promise); the desktop shell calls window.tulvarBeforeClose() when the user closes the
// window and waits, for a bounded time, until every hand-over has settled.

const handovers = new Set();

export function onBeforeClose(handover) {
  handovers.add(handover);
  return () => handovers.delete(handover);
}

// Settles (true) once every hand-over has, whether it succeeded or not.
export async function beforeClose() {
  await Promise.allSettled([...handovers].map((handover) => Promise.resolve().then(handover)));
  return true;
}
