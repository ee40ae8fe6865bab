// The App's methods: thin wrappers that hand each call to the part of the backend
// that does the work, so the bridge has one object to bind.
#include "app/app.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app/api_collections.h"
#include "app/builder_package.h"
#include "app/runs.h"
#include "base/log.h"
#include "controller/endpoint.h"
#include "controller/node.h"
#include "controller/python_server.h"
#include "controller/variables.h"

namespace tulvar::app {

void App::startup(ShellContext& context) {
  ctx = &context;
  // Reopen undoes the closing that an earlier shutdown's CancelAll left behind, so a shell started
  // again in the same process can accept runs.
  Runs().Reopen();
  context.Maximise();
}

void App::shutdown(ShellContext&) {
  // Every run sees its cancel flag within milliseconds; the bound only matters if a
  // run is stuck somewhere that does not look at it.
  if (!Runs().CancelAll(std::chrono::seconds(5))) log::Line("shutdown: una ejecución no terminó a tiempo");
  // The Python servers are stopped even when a run did not end in time.
  controller::StopPythonServers();
}

configuration::AppConfig App::GetConfiguration() const { return configuration::GetConfiguration(); }

Result<std::string> App::SaveConfiguration(configuration::AppConfig config) const {
  return configuration::SaveConfiguration(std::move(config));
}

json::Value App::RunEndpoint(const models::Nodes& node) const {
  // No document: the API client's request records nothing and uses its own time limit.
  controller::RunContext ctx;
  controller::NodeOutput out = controller::EndpointController{}.ExecuteNode(ctx, nullptr, "", node);
  // undefinedVariables and checks are added before the error test, so both failing and successful
  // answers carry them.
  json::Value answer = json::Value::object();
  // Beside the answer, never in it: the names the request used that nothing defines.
  if (std::vector<std::string> undefined = ctx.UndefinedNames(); !undefined.empty()) {
    answer["undefinedVariables"] = undefined;
  }
  json::Value checks = json::Value::array();
  // Each place's checks are flattened in order into one list, with one OutcomeJson entry per check
  // index.
  ctx.Checks.ForEach([&](const controller::CheckTallies::Place& place) {
    for (size_t i = 0; i < place.Checks.Size(); ++i) checks.push_back(controller::OutcomeJson(place, i));
  });
  if (!checks.empty()) answer["checks"] = std::move(checks);
  // On failure the error message takes the place of the response text, under status 400.
  if (out.Err) {
    log::Line("error en RunEndpoint: " + out.Err.message());
    answer["data"] = out.Err.message();
    answer["ok"] = false;
    answer["status"] = 400.0;
    return answer;
  }
  answer["data"] = std::move(out.Text);
  answer["ok"] = true;
  answer["status"] = 200.0;
  return answer;
}

Result<std::string> App::RunFlow(models::Builder doc) const { return RunFlowKeyed(Runs().NewKey(), std::move(doc)); }

Result<std::string> App::RunFlowKeyed(std::string key, models::Builder doc) const {
  // The lease lives until controller::RunFlow returns. Its destruction then moves the context into
  // the finished list, where RunChecks can still read it.
  Result<std::unique_ptr<RunRegistry::Lease>> lease = Runs().Begin(key, doc.Name);
  // Begin's refusals (an empty key, a key in use, or a registry that is closing) return without
  // running anything.
  if (!lease) return lease.error();
  return controller::RunFlow(doc, (*lease)->Context());
}

json::Value App::RunProgress() const { return Runs().Progress(); }

json::Value App::CancelRun(std::string key) const { return Runs().Cancel(key); }

json::Value App::RunChecks(std::string key) const { return Runs().Checks(key); }

Result<std::string> App::ExportBuilderSecure(std::optional<models::Builder> doc) const {
  return app::ExportBuilderSecure(std::move(doc));
}

Result<models::Builder> App::ImportBuilderSecure(const std::string& base64Text) const {
  return app::ImportBuilderSecure(base64Text);
}

Result<json::Value> App::SaveEndpointApiClient(const models::Nodes& node) const {
  return app::SaveEndpointApiClient(node);
}

Result<json::Value> App::LoadEndpointApiClient(const std::string& collectionId, const std::string& requestId) const {
  return app::LoadEndpointApiClient(collectionId, requestId);
}

Result<json::Value> App::SaveApiCollections(std::optional<std::vector<models::ApiCollection>> collections) const {
  return app::SaveApiCollections(collections);
}

Result<std::optional<Workspace>> App::GetWorkspace() const { return LoadWorkspace(); }

Result<json::Value> App::SaveWorkspace(Workspace workspace) const {
  if (Error e = app::SaveWorkspace(workspace)) {
    log::Line("error al guardar el espacio de trabajo: " + e.message());
    return e;
  }
  // A default json::Value is the null that the page receives on success.
  return json::Value();
}

configuration::Environments App::GetEnvironments() const { return *configuration::ActiveEnvironments(); }

Result<std::string> App::SaveEnvironments(configuration::Environments envs) const {
  return configuration::SaveEnvironments(std::move(envs));
}

Result<std::string> App::SetActiveEnvironment(const std::string& name) const {
  return configuration::SetActiveEnvironment(name);
}

json::Value App::ListVariables() const {
  // The same environments snapshot feeds both the resolved variables and the list of names, so
  // they cannot disagree within one answer.
  const std::shared_ptr<const configuration::Environments> envs = configuration::ActiveEnvironments();
  json::Value list = json::Value::array();
  for (const auto& [name, var] : configuration::ResolveVariables(*configuration::Active(), *envs)) {
    json::Value item = {{"name", name}, {"sensitive", var.Sensitive}};
    if (!var.Sensitive) item["value"] = var.Value;
    list.push_back(std::move(item));
  }
  json::Value names = json::Value::array();
  // With no Items, "environments" is an empty list.
  if (envs->Items) {
    for (const auto& entry : *envs->Items) names.push_back(entry.first);
  }
  return json::Value{{"active", envs->Active}, {"environments", std::move(names)}, {"variables", std::move(list)}};
}

json::Value App::UndefinedVariables(const models::Builder& doc) const {
  // Names are resolved the same way as in ListVariables, so the page's markings and the report
  // before a run agree.
  const utils::Variables vars =
      configuration::ResolveVariables(*configuration::Active(), *configuration::ActiveEnvironments());
  json::Value list = json::Value::array();
  for (const controller::UndefinedReference& ref : controller::FindUndefined(doc, vars)) {
    list.push_back({{"nodeId", ref.NodeID}, {"nodeName", ref.NodeName}, {"name", ref.Name}});
  }
  return list;
}

}  // namespace tulvar::app
