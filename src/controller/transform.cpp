/*
 * Builds a Transform node's output from responses recorded earlier in the run. For each mapping it
 * finds the source node's recorded response and picks a value from it by an input path. It then
 * places that value in one output object at an output path, merging objects instead of overwriting
 * them. Input paths are dot-separated keys with optional [n] indexes (parseInputPath, parsePart,
 * findByPath); output paths are plain dot-separated keys (parseOutputPath, assignWithMerge,
 * mergeMaps). A missing source, an unparseable response or a null or missing value skips that
 * mapping, and the finished object is returned as JSON text.
 */
#include "controller/transform.h"

#include "base/log.h"
#include "utils/node_typed.h"
#include "utils/read_json.h"
#include "utils/strings.h"

namespace tulvar::controller {

namespace {

// Splits one dot-separated part into a key step and index steps. For example, "items[2][0]" gives
// key "items", then index 2, then index 0. A "[" with no "]", or a non-integer index, ends the
// part and keeps only the steps found before it, so "a[x]" gives just "a".
void parsePart(std::string_view part, std::vector<pathSeg>& steps) {
  while (!part.empty()) {
    size_t open = part.find('[');
    if (open == std::string_view::npos) {
      steps.push_back({std::string(part), std::nullopt});
      return;
    }
    if (open > 0) steps.push_back({std::string(part.substr(0, open)), std::nullopt});
    size_t close = part.find(']', open);
    if (close == std::string_view::npos) return;
    std::optional<int64_t> index = utils::ParseInt64(part.substr(open + 1, close - open - 1));
    if (!index) return;
    steps.push_back({"", index});
    part.remove_prefix(close + 1);
  }
}

// The whole response as a value: JSON when it is an object or array, else the text.
json::Value wholeResponse(const std::string& response) {
  // Trimming is only for the check; when parsing fails, the untrimmed text is returned as a string
  // value.
  std::string_view trimmed = utils::TrimSpace(response);
  if (!trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[')) {
    if (std::optional<json::Value> v = utils::ParseTrimmedJSON(trimmed)) return std::move(*v);
  }
  return json::Value(response);
}

}  // namespace

ParsedInputPath parseInputPath(std::string_view path) {
  ParsedInputPath out;
  path = utils::TrimSpace(path);
  // An empty path or "." selects the whole value. A leading dot is dropped, so ".a.b" equals
  // "a.b", and empty parts as in "a..b" are skipped.
  if (path.empty() || path == ".") {
    out.Whole = true;
    return out;
  }
  if (path[0] == '.') path.remove_prefix(1);
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    if (!part.empty()) parsePart(part, out.Steps);
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<json::Value> extractByPath(const json::Value& value, std::string_view path) {
  const json::Value* found = findByPath(value, parseInputPath(path));
  if (found == nullptr) return std::nullopt;
  return *found;
}

const json::Value* findByPath(const json::Value& value, const ParsedInputPath& path) {
  // A null value counts as not found, even for the whole-value path.
  if (path.Whole) return value.is_null() ? nullptr : &value;
  const json::Value* current = &value;
  for (const pathSeg& step : path.Steps) {
    if (step.Index) {
      // A non-array, a negative index or an index at or past the size all count as not found.
      if (!current->is_array() || *step.Index < 0 || static_cast<uint64_t>(*step.Index) >= current->size()) {
        return nullptr;
      }
      current = &(*current)[static_cast<size_t>(*step.Index)];
    } else {
      if (!current->is_object()) return nullptr;
      auto it = current->find(step.Key);
      if (it == current->end()) return nullptr;
      current = &it.value();
    }
    // A null met anywhere along the path ends the walk, so a null is never returned.
    if (current->is_null()) return nullptr;
  }
  // A path whose every part was dropped ("[x]") has no steps: it leads to the value itself.
  if (current->is_null()) return nullptr;
  return current;
}

std::vector<std::string> parseOutputPath(std::string_view path) {
  std::vector<std::string> keys;
  path = utils::TrimSpace(path);
  // Unlike input paths, empty parts are kept here: "a..b" gives keys "a", "", "b".
  if (path.empty() || path == ".") return keys;
  if (path[0] == '.') path.remove_prefix(1);
  if (path.empty()) return keys;
  while (true) {
    size_t dot = path.find('.');
    keys.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return keys;
}

// A source key fills the target when the target lacks it or holds null. When both sides are
// objects, they merge recursively. Otherwise the value already present wins. A null in the source
// only adds the key when it is absent.
void mergeMaps(json::Value& target, const json::Value& source) {
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto existing = target.find(it.key());
    if (it.value().is_null()) {
      if (existing == target.end()) target[it.key()] = nullptr;
      continue;
    }
    if (existing == target.end() || existing->is_null()) {
      target[it.key()] = it.value();
    } else if (existing->is_object() && it.value().is_object()) {
      mergeMaps(*existing, it.value());
    }
  }
}

// An empty path merges an object value into the root and drops any other value. Intermediate keys
// replace non-object values with new objects. Example: out {"a":{"x":1}} with path "a" and value
// {"y":2} gives {"a":{"x":1,"y":2}}, while path "a.x" with 5 leaves x at 1.
void assignWithMerge(json::Value& object, std::string_view path, json::Value value) {
  std::vector<std::string> keys = parseOutputPath(path);
  if (keys.empty()) {
    if (value.is_object()) mergeMaps(object, value);
    return;
  }
  json::Value* current = &object;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    json::Value& child = (*current)[keys[i]];
    if (!child.is_object()) child = json::Value::object();
    current = &child;
  }
  auto existing = current->find(keys.back());
  if (existing == current->end() || existing->is_null()) {
    (*current)[keys.back()] = std::move(value);
  } else if (existing->is_object() && value.is_object()) {
    mergeMaps(*existing, value);
  }
}

Result<TransformTyped> TransformController::CreateTransform(const models::Nodes& node) {
  Result<models::TransformConfig> config = utils::GetNodeTyped<models::TransformConfig>(node);
  if (!config) return config.error();
  return TransformTyped{node, std::move(*config)};
}

NodeOutput TransformController::ExecuteNode(const models::Builder& doc, const models::Nodes& node) const {
  Result<TransformTyped> typed = CreateTransform(node);
  if (!typed) return {"", typed.error()};
  json::Value out = json::Value::object();
  for (const models::Mapping& mapping : typed->Config.Mapping) {
    const models::Nodes* source = doc.Find(mapping.SourceNodeID);
    if (source == nullptr) {
      log::Line("No se logró encontrar el nodo " + mapping.SourceNodeID);
      continue;
    }
    std::string response = doc.RecordedResponse(*source);
    std::string_view input = utils::TrimSpace(mapping.Input);
    std::optional<json::Value> value;
    // The whole-response input does not need JSON; any other path needs the response to parse, or
    // the mapping is skipped.
    if (input.empty() || input == ".") {
      value = wholeResponse(response);
    } else {
      Result<json::Value> parsed = json::Parse(response);
      if (!parsed) {
        log::Line("No se pudo parsear JSON para aplicar path " + mapping.Input + " error: " + parsed.error().message());
        continue;
      }
      value = extractByPath(*parsed, mapping.Input);
    }
    // Nulls are skipped here so they never reach assignWithMerge.
    if (!value || value->is_null()) continue;
    assignWithMerge(out, mapping.Output, std::move(*value));
  }
  Result<std::string> text = json::Write(out);
  if (!text) return {"", text.error()};
  return {std::move(*text), {}};
}

}  // namespace tulvar::controller
