// The Router node: picks the next node by evaluating route conditions.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "json/json.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

struct RouterTyped {
  models::NodeInternal Node;
  models::RouterConfig Config;
};

// The object conditions are evaluated against: "response" holds the running text's
// value, and a JSON object's members are also reachable by their own names.
json::Value buildRouterContext(const std::string& text);

struct RouterController {
  static Result<RouterTyped> CreateRouter(const models::Nodes& node);
  // The target id of the first route whose condition holds, else the default target.
  Result<std::string> SelectNext(const std::vector<models::RouterRoute>& routes, const std::string& text) const;
};

}  // namespace tulvar::controller
