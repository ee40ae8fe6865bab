/*
 * Lists the variable references in EndPoint request texts that are neither a run variable nor a
 * built-in, per node and in node order. It first gathers the placeholder keys of every For node
 * with placeholderKeys. Any reference whose written text contains one of those keys is left to the
 * loop.
 */
#include "controller/variables.h"

#include <algorithm>

#include "constants/node_type.h"
#include "controller/endpoint.h"
#include "models/configs.h"
#include "utils/node_typed.h"

namespace tulvar::controller {

namespace {

// Gathers each list key, the main list key, and "valoresDefault" when default values exist. A For
// node whose config fails to read adds nothing.
std::vector<std::string> placeholderKeys(const std::vector<models::Nodes>& nodes) {
  std::vector<std::string> keys;
  for (const models::Nodes& node : nodes) {
    if (node.Type != constants::ForNode) continue;
    Result<models::ForConfig> config = utils::GetNodeTyped<models::ForConfig>(node);
    if (!config) continue;
    for (const models::ForListConfig& list : config->Lists) keys.push_back(list.Key);
    keys.push_back(config->MainList);
    if (!config->DefaultValues.empty()) keys.push_back("valoresDefault");
  }
  // Empty keys are removed because an empty key would be found inside every reference and hide all
  // of them.
  keys.erase(std::remove(keys.begin(), keys.end(), std::string()), keys.end());
  return keys;
}

}  // namespace

std::vector<UndefinedReference> FindUndefined(const models::Builder& doc, const utils::Variables& vars) {
  std::vector<UndefinedReference> out;
  if (!doc.Nodes) return out;
  const std::vector<std::string> placeholders = placeholderKeys(*doc.Nodes);
  for (const models::Nodes& node : *doc.Nodes) {
    if (node.Type != constants::EndPoint) continue;
    Result<models::EndPointConfig> config = utils::GetNodeTyped<models::EndPointConfig>(node);
    if (!config) continue;  // the run reports the config itself
    std::vector<std::string> names;
    ForEachRequestText(*config, [&](const std::string& text) {
      for (const utils::Reference& ref : utils::FindReferences(text)) {
        if (utils::IsBuiltin(ref.Name) || vars.count(ref.Name) != 0) continue;
        // The match is on the reference as written, not its name. Any reference containing a
        // placeholder key as a substring is therefore treated as the loop's.
        const std::string_view written = std::string_view(text).substr(ref.Begin, ref.End - ref.Begin);
        const bool placeholder = std::any_of(placeholders.begin(), placeholders.end(), [&](const std::string& key) {
          return written.find(key) != std::string_view::npos;
        });
        // Names are kept once per node by a linear search; the same name can still appear again
        // for other nodes.
        if (!placeholder && std::find(names.begin(), names.end(), ref.Name) == names.end()) names.push_back(ref.Name);
      }
    });
    for (std::string& name : names) out.push_back({node.ID, node.Name, std::move(name)});
  }
  return out;
}

}  // namespace tulvar::controller
