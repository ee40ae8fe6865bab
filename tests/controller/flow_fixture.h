// Builds small flow documents for runner tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "models/builder.h"

namespace tulvar::testing {

class Flow {
 public:
  // config is JSON text ("" for none).
  Flow& Node(const std::string& id, const std::string& type, const std::string& config = "") {
    models::Nodes n;
    n.ID = id;
    n.Type = type;
    n.Name = id;
    if (!config.empty()) n.Config = json::Parse(config).value();
    nodes_.push_back(std::move(n));
    return *this;
  }
  Flow& Start(const std::string& id, const std::string& payload) {
    return Node(id, "Start", json::Write(json::Value{{"payload", payload}}).value());
  }
  Flow& Edge(const std::string& from, const std::string& to) {
    models::Edges e;
    e.ID = from + "->" + to;
    e.From = from;
    e.To = to;
    edges_.push_back(std::move(e));
    return *this;
  }
  // A chain of edges: Chain({"a","b","c"}) adds a->b and b->c.
  Flow& Chain(const std::vector<std::string>& ids) {
    for (size_t i = 0; i + 1 < ids.size(); ++i) Edge(ids[i], ids[i + 1]);
    return *this;
  }
  models::Builder Build() const {
    models::Builder b;
    b.Nodes = nodes_;
    b.Edges = edges_;
    b.NormalizeNodes();
    return b;
  }

 private:
  std::vector<models::Nodes> nodes_;
  std::vector<models::Edges> edges_;
};

// A Transform config that copies the whole response of `source` under `output`.
inline std::string CopyAll(const std::string& source, const std::string& output) {
  return R"({"mappings":[{"sourceNodeId":")" + source + R"(","input":".","output":")" + output + R"("}]})";
}

}  // namespace tulvar::testing
