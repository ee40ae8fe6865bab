// The Transform node: builds a JSON object from responses recorded earlier in the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/output.h"
#include "json/json.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

struct TransformTyped {
  models::NodeInternal Node;
  models::TransformConfig Config;
};

// One step of an input path: a key, or an index into an array.
struct pathSeg {
  std::string Key;
  std::optional<int64_t> Index;
};

struct ParsedInputPath {
  std::vector<pathSeg> Steps;
  bool Whole = false;
};

ParsedInputPath parseInputPath(std::string_view path);
// The value the path leads to, or nothing (also for null).
std::optional<json::Value> extractByPath(const json::Value& value, std::string_view path);
// The same with the path read already; nullptr for nothing (also for null).
const json::Value* findByPath(const json::Value& value, const ParsedInputPath& path);
std::vector<std::string> parseOutputPath(std::string_view path);
void assignWithMerge(json::Value& object, std::string_view path, json::Value value);
void mergeMaps(json::Value& target, const json::Value& source);

struct TransformController {
  static Result<TransformTyped> CreateTransform(const models::Nodes& node);
  NodeOutput ExecuteNode(const models::Builder& doc, const models::Nodes& node) const;
};

}  // namespace tulvar::controller
