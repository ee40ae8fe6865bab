// Fuzzes the bridge dispatch table as the page reaches it: the method name on the
// first line, the JSON arguments after it. HOME and the working folder are a fresh
// temporary folder and there is no network. Every call must end in a JSON result or
// an error with a message.
//
// A few inputs are tamed before the call, because what they ask for is legitimate
// but unbounded: loop counts and simulated delays are capped, Python runs get an
// interpreter that does not exist (generated code is never run), and a flow whose
// Router may lead back into a cycle is not run (such a run repeats for as long as
// its conditions choose, by design).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/api_collections.h"
#include "app/app.h"
#include "base/ascii.h"
#include "configuration/configuration.h"
#include "json/codec.h"
#include "models/builder.h"
#include "models/configs.h"
#include "sandbox.h"
#include "shell/bridge.h"
#include "utils/node_typed.h"

namespace {

using tulvar::json::Value;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Caps loop counts and delays wherever they appear; true when anything changed.
bool capLoops(Value& v) {
  bool changed = false;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      Value& member = it.value();
      using tulvar::EqualFoldAscii;  // the reader's own key matching
      const bool bounded =
          EqualFoldAscii(key, "count") || EqualFoldAscii(key, "minDelay") || EqualFoldAscii(key, "maxDelay");
      if (bounded && member.is_number()) {
        const int64_t cap = EqualFoldAscii(key, "count") ? 20 : 2;
        if (!(member.is_number_integer() && member.get<int64_t>() <= cap)) {
          member = cap;
          changed = true;
        }
      } else {
        changed = capLoops(member) || changed;
      }
    }
  } else if (v.is_array()) {
    for (Value& item : v) changed = capLoops(item) || changed;
  }
  return changed;
}

// True when the document has a Router and its edges and routes contain a cycle.
bool routerMayCycle(const Value& argument) {
  using namespace tulvar;
  Result<models::Builder> doc = json::Decode<models::Builder>(argument);
  if (!doc || !doc->Nodes) return false;
  std::map<std::string, std::vector<std::string>> next;
  bool router = false;
  for (const models::Nodes& node : *doc->Nodes) {
    if (node.Type != "Router") continue;
    router = true;
    if (Result<models::RouterConfig> config = utils::GetNodeTyped<models::RouterConfig>(node)) {
      for (const models::RouterRoute& route : config->Routes) next[node.ID].push_back(route.TargetID);
    }
  }
  if (!router) return false;
  if (doc->Edges) {
    for (const models::Edges& edge : *doc->Edges) next[edge.From].push_back(edge.To);
  }
  // Depth-first search with colours: 1 on the path, 2 done.
  std::map<std::string, int> colour;
  std::function<bool(const std::string&)> visit = [&](const std::string& id) {
    colour[id] = 1;
    for (const std::string& to : next[id]) {
      int c = colour[to];
      if (c == 1) return true;
      if (c == 0 && visit(to)) return true;
    }
    colour[id] = 2;
    return false;
  };
  for (const auto& [id, targets] : next) {
    if (colour[id] == 0 && visit(id)) return true;
  }
  return false;
}

tulvar::configuration::AppConfig safeConfig() {
  tulvar::configuration::AppConfig config = tulvar::configuration::DefaultConfig();
  config.ConfigPython.PathInterpret = "/nonexistent/tulvar-fuzz/python3";
  config.TimeOutBuilder = 2000;
  config.TimeOutAPiClient = 2000;
  return config;
}

tulvar::app::App* theApp = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tulvar::fuzz::EnterSandbox();
  if (tulvar::Error e = tulvar::configuration::LoadConfig()) fail("settings", e.message());
  theApp = new tulvar::app::App();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tulvar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view method = text.substr(0, newline);
  std::string arguments(text.substr(newline + 1));

  // A save from the previous input must not hand this one a real interpreter.
  configuration::SetActive(safeConfig());
  // The collections file only grows; keep each call's reading and writing small.
  std::error_code ec;
  if (Result<std::string> collections = app::ApiCollectionsPath()) {
    if (std::filesystem::file_size(*collections, ec) > (1u << 16)) std::filesystem::remove(*collections, ec);
  }

  if (Result<Value> raw = json::ParseRaw(arguments); raw && raw->is_array()) {
    if (capLoops(*raw)) {
      Result<std::string> capped = json::Write(*raw);
      if (!capped) return 0;
      arguments = *capped;
    }
    if (!raw->empty() && (*raw)[0].is_object() && routerMayCycle((*raw)[0])) return 0;
  }

  const shell::Bridge bridge(*theApp);
  Result<std::string> result = bridge.Call(method, arguments);
  if (!result) {
    if (result.error().message().empty()) fail("an error without a message", method);
    return 0;
  }
  if (Result<Value> written = json::Parse(*result); !written) fail("a result that is not JSON", *result);
  return 0;
}
