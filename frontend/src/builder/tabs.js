// The builder's tabs, the toolbar above the canvas, running and the terminal.

// mountTabs({ tabsBar, toolbar }, state, canvas, context): one project per tab; the current tab's
// model lives in state.nodes / state.edges and is drawn by canvas.renderNodes().
export function mountTabs(elements, state, canvas, context) {
  void elements;
  void context;
  // Until the tabs exist the canvas shows one project holding Start and End.
  state.nodes = [
    { id: 'start', type: 'Start', name: 'Start', description: '', x: 80, y: 120, payload: '' },
    { id: 'end', type: 'End', name: 'End', description: '', x: 520, y: 120 },
  ];
  state.edges = [];
  canvas.renderNodes();
  return {};
}
