// The App object that the page reaches through the bridge: the methods the page
// may call, and the start-up and shut-down hooks that only the shell calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/workspace.h"
#include "base/result.h"
#include "configuration/configuration.h"
#include "configuration/environments.h"
#include "json/json.h"
#include "models/api_collection.h"
#include "models/builder.h"

namespace tulvar::app {

// What the backend may ask of the shell that hosts it.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
  virtual void Maximise() = 0;
};

class App {
 public:
  // The shell's context, handed over by startup; nullptr before it.
  ShellContext* ctx = nullptr;

  // Called by the shell once it has started: keeps the context and maximises the window.
  void startup(ShellContext& context);
  // Called by the shell when it shuts down: cancels every run in progress and waits
  // a little for them to end.
  void shutdown(ShellContext& context);

  // The bridge methods, in the order of the bridge table. Each works on its own
  // arguments, so any number may run at the same time.
  configuration::AppConfig GetConfiguration() const;
  Result<std::string> SaveConfiguration(configuration::AppConfig config) const;
  // {"data": text, "ok": bool, "status": 200 or 400}; failures are reported inside.
  // With enabled checks, also "checks": [{"name", "passed", and "actual", "message"
  // when it failed}], one per row in order.
  json::Value RunEndpoint(const models::Nodes& node) const;
  // Runs under a key of the backend's own.
  Result<std::string> RunFlow(models::Builder doc) const;
  // The same run under the caller's key, which RunProgress lists and CancelRun
  // takes; a key already in use is refused.
  Result<std::string> RunFlowKeyed(std::string key, models::Builder doc) const;
  // The runs in progress, in key order.
  json::Value RunProgress() const;
  // True when a run of that key was in progress; it then ends with "ejecución cancelada".
  json::Value CancelRun(std::string key) const;
  // The check counts of the run with that key, in progress or among the last finished:
  // [{"node", "nodeName", "loop", "name", "passed", "failed", "firstFailure"}].
  json::Value RunChecks(std::string key) const;
  Result<std::string> ExportBuilderSecure(std::optional<models::Builder> doc) const;
  Result<models::Builder> ImportBuilderSecure(const std::string& base64Text) const;
  Result<json::Value> SaveEndpointApiClient(const models::Nodes& node) const;
  Result<json::Value> LoadEndpointApiClient(const std::string& collectionId, const std::string& requestId) const;
  Result<json::Value> SaveApiCollections(std::optional<std::vector<models::ApiCollection>> collections) const;
  // The builder's tabs as last saved, or null at a first start (and after an unreadable
  // file was moved aside).
  Result<std::optional<Workspace>> GetWorkspace() const;
  // Keeps the builder's tabs; null on success.
  Result<json::Value> SaveWorkspace(Workspace workspace) const;
  // The environments with their values, sensitive ones included: for the fields of
  // the configuration view that edit them, as GetConfiguration is.
  configuration::Environments GetEnvironments() const;
  Result<std::string> SaveEnvironments(configuration::Environments envs) const;
  // Switches the active environment ("" for none).
  Result<std::string> SetActiveEnvironment(const std::string& name) const;
  // What requests see now, for marking and completing names in the page's fields and
  // for switching environments: {"active": name, "environments": [names],
  // "variables": [{"name", "sensitive", "value"}]}, where a sensitive variable
  // carries no value.
  json::Value ListVariables() const;
  // The references of a flow's EndPoints that nothing defines, for the run to report
  // before it starts: [{"nodeId", "nodeName", "name"}].
  json::Value UndefinedVariables(const models::Builder& doc) const;
};

}  // namespace tulvar::app
