// The flow runner: walks a flow document from Start to End, handing the running
// text from node to node, and the walks that find and run Parallel and loop blocks.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "controller/builder.h"
#include "controller/endpoint.h"
#include "controller/for.h"
#include "controller/output.h"
#include "controller/parallel.h"
#include "controller/python_internal.h"
#include "controller/router.h"
#include "controller/run_hooks.h"
#include "controller/transform.h"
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

class NodeController {
 public:
  // Executors hold no state; a run makes one NodeController and its branches share it.
  std::shared_ptr<controller::EndpointController> EndPointController;
  std::shared_ptr<controller::TransformController> TransformController;
  std::shared_ptr<controller::PythonInternal> PythonInternal;
  std::shared_ptr<controller::ParallelController> ParallelController;
  std::shared_ptr<controller::EndParallelController> EndParallelCtr;
  std::shared_ptr<controller::ForController> ForController;
  std::shared_ptr<controller::RouterController> RouterController;
  // Set before the run starts and not changed while it goes; nullptr: no hooks.
  const RunHooks* Hooks = nullptr;

  // Runs the sequence; returns the running text after the last node (or at End)
  // and the error held from the last executor node.
  NodeOutput ExecuteNodes(models::Builder& doc, Sequence sequence, const std::string& input = "");

  Result<models::Nodes*> findMatchingEndParallel(const models::Builder& doc, const std::string& parallelId) const;
  Result<Sequence> collectBranchSequence(const std::string& parallelId, const std::string& branchStartId,
                                         const models::Builder& doc) const;
  Result<models::Nodes*> findMatchingEndFor(const models::Builder& doc, const std::string& forId) const;
  Result<Sequence> collectForSequence(const std::string& forId, const models::Builder& doc) const;
  // Runs the loop block and records its result as the EndForNode's response; the
  // result is null when the ForNode is disabled and the running text passes through.
  Result<json::Value> ExecuteFor(models::Builder& doc, const std::string& text, const models::Nodes& node);

  // Runs every branch of the block at the same time and joins their outputs as
  // {parallelId: {branchStartId: value}}.
  Result<json::Value> ExecuteParallel(models::Builder& doc, const std::string& text, const models::Nodes& node);

 private:
  void ensureControllers();
  std::once_flag ensured_;
};

// Runs a flow document: a fresh id, the id index, Start to End, and the final running
// text; fails before any node runs when the flow's shape is broken.
Result<std::string> RunFlow(models::Builder& doc, const RunHooks* hooks = nullptr);

}  // namespace tulvar::controller
