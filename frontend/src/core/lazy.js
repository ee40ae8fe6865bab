// A part of the page that is fetched (a chunk loaded with import()) and made only when first
// wanted: the node dialog, the terminal, the views that are not shown at start.

// lazily(make) -> { load(), get() }. `make` returns a promise of the part; load() calls it once
// and gives the same promise to every caller (a failure is reported, and the next load() tries
// again); get() is the part once it is made, or null before.
export function lazily(make) {
  let made = null;
  let pending = null;
  return {
    load() {
      if (!pending) {
        pending = Promise.resolve().then(make).then((part) => {
          made = part;
          return part;
        }, (err) => {
          pending = null;
          throw err;
        });
      }
      return pending;
    },
    get: () => made,
  };
}
