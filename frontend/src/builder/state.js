// The builder's shared state: the live canvas model of the current tab and the selection.
// Tabs swap `nodes` and `edges` wholesale; the canvas draws whatever they hold.

export function createBuilderState() {
  return {
    nodes: [], // CanvasNode records of the current tab, in drawing order
    edges: [], // CanvasEdge records of the current tab
    selectedNodes: new Set(),
    selectedEdges: new Set(),
  };
}
