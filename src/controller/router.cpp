/*
 * Chooses the Router node's next target. The running text becomes a JSON context, and SelectNext
 * evaluates each route's condition against it in list order. It returns the first route whose
 * condition holds, or else the first default route.
 */
#include "controller/router.h"

#include "utils/expr.h"
#include "utils/node_typed.h"
#include "utils/read_json.h"
#include "utils/strings.h"

namespace tulvar::controller {

json::Value buildRouterContext(const std::string& text) {
  json::Value context = json::Value::object();
  // Unlike a loop's answers, text that is not JSON is kept untrimmed.
  std::optional<json::Value> parsed = utils::ParseTrimmedJSON(text);
  if (!parsed) {
    context["response"] = text;
    return context;
  }
  context["response"] = *parsed;
  if (parsed->is_object()) {
    // Members are copied after "response" is set, so a member named "response" replaces the whole
    // parsed value.
    for (auto it = parsed->begin(); it != parsed->end(); ++it) context[it.key()] = it.value();
  }
  return context;
}

Result<RouterTyped> RouterController::CreateRouter(const models::Nodes& node) {
  Result<models::RouterConfig> config = utils::GetNodeTyped<models::RouterConfig>(node);
  if (!config) return config.error();
  return RouterTyped{node, std::move(*config)};
}

Result<std::string> RouterController::SelectNext(const std::vector<models::RouterRoute>& routes,
                                                 const std::string& text) const {
  json::Value context = buildRouterContext(text);
  std::string fallback;
  for (const models::RouterRoute& route : routes) {
    // Only the first default route becomes the fallback, and its condition is never evaluated; a
    // later default is tested as an ordinary route.
    if (route.IsDefault && fallback.empty()) {
      fallback = route.TargetID;
      continue;
    }
    std::string_view condition = utils::TrimSpace(route.Condition);
    if (condition.empty()) continue;
    Result<bool> holds = utils::EvaluateExpression(condition, context);
    // An invalid condition ends the selection, even when a later route would have held.
    if (!holds) return Wrap("condición inválida en router " + route.TargetID, holds.error());
    if (*holds) return route.TargetID;
  }
  if (!fallback.empty()) return fallback;
  return Fail("router sin condiciones verdaderas y sin destino default");
}

}  // namespace tulvar::controller
