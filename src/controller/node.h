// The flow runner: walks a flow document from Start to End, handing the running
// text from node to node, and the walks that find and run Parallel and loop blocks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "controller/builder.h"
#include "controller/for.h"
#include "controller/output.h"
#include "controller/parallel.h"
#include "controller/router.h"
#include "controller/run_context.h"
#include "controller/run_hooks.h"
#include "json/json.h"
#include "models/builder.h"

namespace tulvar::controller {

using Sequence = std::vector<models::Nodes>;

// One entry of the searches for a block's closing node.
struct queueItem {
  std::string ID;
  int64_t Depth = 0;
};

// The node sequence from start to end, both included; Parallel and loop blocks
// stand in it as their opening node directly followed by their closing node.
Result<Sequence> SearchConnection(const models::Builder& doc, const std::string& startId, const std::string& endId);

// The walks of one run: the main sequence, the Parallel branches and the loop blocks.
// Which executor runs a kind is the executor table's business (executors.h); the
// walks only hand the run's context down to it.
class NodeController {
 public:
  // A run of its own, under the active settings as they are now.
  NodeController();
  // A run under ctx, which outlives the controller; its branches share both.
  explicit NodeController(RunContext& ctx);
  NodeController(const NodeController&) = delete;
  NodeController& operator=(const NodeController&) = delete;

  RunContext& Context() const { return *ctx_; }

  // Runs the sequence; returns the running text after the last node (or at End)
  // and the error held from the last executor node. A cancelled run stops before
  // its next node with "ejecución cancelada".
  NodeOutput ExecuteNodes(models::Builder& doc, Sequence sequence, const std::string& input = "");

  Result<models::Nodes*> findMatchingEndParallel(const models::Builder& doc, const std::string& parallelId) const;
  Result<Sequence> collectBranchSequence(const std::string& parallelId, const std::string& branchStartId,
                                         const models::Builder& doc) const;
  Result<models::Nodes*> findMatchingEndFor(const models::Builder& doc, const std::string& forId) const;
  Result<Sequence> collectForSequence(const std::string& forId, const models::Builder& doc) const;
  // Runs the loop block and records its result, written as JSON, as the EndForNode's
  // response. The output is that text; nothing when the ForNode is disabled and the
  // running text passes through.
  Result<std::optional<std::string>> ExecuteFor(models::Builder& doc, const std::string& text,
                                                const models::Nodes& node);

  // Runs every branch of the block at the same time and joins their outputs as
  // {parallelId: {branchStartId: value}}.
  Result<json::Value> ExecuteParallel(models::Builder& doc, const std::string& text, const models::Nodes& node);

 private:
  // The Router's step: the path from its chosen target to `lastId`, which replaces
  // what is left of the sequence.
  Result<Sequence> routerStep(models::Builder& doc, const models::Nodes& node, const std::string& text,
                              const std::string& lastId);

  std::unique_ptr<RunContext> own_;
  RunContext* ctx_;
};

// Runs a flow document: a fresh id, the id index, Start to End, and the final running
// text; fails before any node runs when the flow's shape is broken, and with
// "ejecución cancelada" when ctx is cancelled before the run ends. The hooks, if any,
// are ctx.Hooks.
Result<std::string> RunFlow(models::Builder& doc, RunContext& ctx);
// The same under a context of its own, with the given hooks (nullptr: none).
Result<std::string> RunFlow(models::Builder& doc, const RunHooks* hooks = nullptr);

}  // namespace tulvar::controller
