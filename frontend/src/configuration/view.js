// The configuration view.

// mount(root, { bridge, t, bus }) builds the view inside root and returns { show, destroy }.
export function mount(root, context) {
  void root;
  void context;
  return {};
}
