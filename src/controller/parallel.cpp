#include "controller/parallel.h"

#include "utils/node_typed.h"
#include "utils/strings.h"

namespace tulvar::controller {

Result<ParallelNode> ParallelController::CreateParallel(const models::Nodes& node) {
  Result<models::ParallelConfig> config = utils::GetNodeTyped<models::ParallelConfig>(node);
  if (!config) return config.error();
  return ParallelNode{node, *config};
}

json::Value ParallelController::NormalizeBranchResult(const json::Value& value) {
  if (!value.is_string()) return value;
  std::string_view trimmed = utils::TrimSpace(value.get_ref<const std::string&>());
  if (trimmed.empty()) return "";
  Result<json::Value> parsed = json::Parse(trimmed);
  if (parsed) return std::move(*parsed);
  return std::string(trimmed);
}

}  // namespace tulvar::controller
