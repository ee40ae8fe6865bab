// The Parallel node's own operations; the block walk lives in node.h.
#pragma once

#include "base/result.h"
#include "json/json.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

struct ParallelNode {
  models::NodeInternal Node;
  models::ParallelConfig Config;
};

struct ParallelController {
  static Result<ParallelNode> CreateParallel(const models::Nodes& node);
  // A branch's text as it goes into the joined result: trimmed, and parsed when it
  // is JSON.
  static json::Value NormalizeBranchResult(const json::Value& value);
};

// Closes a Parallel block; it has no operations of its own.
struct EndParallelController {};

}  // namespace tulvar::controller
