/*
 * Builds a Parallel node's typed form from its configuration and shapes each branch's output for
 * the joined result: non-string values pass through unchanged, and strings go through
 * JSONOrTrimmedText.
 */
#include "controller/parallel.h"

#include "utils/node_typed.h"
#include "utils/read_json.h"

namespace tulvar::controller {

Result<ParallelNode> ParallelController::CreateParallel(const models::Nodes& node) {
  Result<models::ParallelConfig> config = utils::GetNodeTyped<models::ParallelConfig>(node);
  if (!config) return config.error();
  return ParallelNode{node, *config};
}

json::Value ParallelController::NormalizeBranchResult(const json::Value& value) {
  if (!value.is_string()) return value;
  return utils::JSONOrTrimmedText(value.get_ref<const std::string&>());
}

}  // namespace tulvar::controller
