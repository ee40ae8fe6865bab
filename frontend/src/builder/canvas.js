// The canvas: palette, nodes, edges, selection, linking and the context menus.

// mountCanvas({ sidebar, workspace, container }, state, context) draws into the given elements
// and returns what the rest of the builder calls.
export function mountCanvas(elements, state, context) {
  void elements;
  void context;
  return {
    // Draws every node of state.nodes (and then the edges) again.
    renderNodes() {},
    // Forgets the selection and any gesture in progress (used when the tab changes).
    resetInteraction() {
      state.selectedNodes.clear();
      state.selectedEdges.clear();
    },
    // Opens the node dialog for a node id; nothing happens when there is no such node.
    openNodeDialog(id) {
      void id;
    },
  };
}
