// The iteration controller behind a ForNode: repeats the loop body once per iteration
// value, calls the measured EndPoints with that value put into their bodies, and
// collects their answers, errors and response times into one result object.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "controller/endpoint.h"
#include "controller/output.h"
#include "controller/python_internal.h"
#include "controller/run_hooks.h"
#include "controller/transform.h"
#include "json/json.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

struct ForTyped {
  models::NodeInternal Node;
  models::ForConfig Config;
};

// Placeholder key -> value for one iteration.
using PlaceholderMap = std::map<std::string, std::string>;

class ForController {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Seams for tests; empty means the real monotonic clock and a real sleep. They are
  // set once before a run and never changed while one is going.
  std::function<TimePoint()> Now;
  std::function<void(std::chrono::milliseconds)> Sleep;

  // Decodes the ForNode's config. A config without "enabled" is enabled: the node
  // dialog always writes the flag, and documents made elsewhere expect a loop to run.
  static Result<ForTyped> CreateFor(const models::Nodes& node);

  // Runs the whole loop on the calling thread. The result is {forId: loop summary};
  // it is null when the ForNode is disabled, and the block then does nothing. The only
  // error is a config that cannot be decoded; failures inside the loop are recorded
  // in the result. Hooks, when given, take a shard of the iterations and hear about
  // each measured call.
  Result<json::Value> ExecuteFor(models::Builder& doc, const std::vector<models::Nodes>& body,
                                 const std::string& text, const models::Nodes& forNode,
                                 const std::vector<models::Nodes>& measured, const RunHooks* hooks = nullptr) const;

  // EndPoint, Transform, Calc Python and WritePython run; any other kind passes the
  // running text through without error.
  NodeOutput executeSingleNode(models::Builder& doc, const std::string& text, const models::Nodes& node) const;

  // Sleeps the drawn delay, if any, holding no lock while it sleeps.
  void applySimulationDelay(const models::ForSimulationConfig& simulation) const;

 private:
  TimePoint now() const;

  EndpointController endpoint_;
  controller::TransformController transform_;
  controller::PythonInternal python_;
};

// The iteration values: a range, else the main list, else the first list, else the
// defaults; possibly empty.
std::vector<std::string> buildIterationValues(const models::ForConfig& config);

// The placeholders of iteration `position` with value `value`.
PlaceholderMap buildPlaceholders(const models::ForConfig& config, size_t position, const std::string& value);

// The delay in milliseconds that a simulation asks for (0: none), drawn from a
// generator seeded once per process.
int64_t drawSimulationDelay(const models::ForSimulationConfig& simulation);

// Every occurrence of every non-empty key replaced by its value, key after key.
std::string replacePlaceholders(std::string text, const PlaceholderMap& placeholders);

// Every string value (not object keys) that equals a non-empty key becomes that key's
// value; texts that merely contain a key stay as they are.
void replaceInJSON(json::Value& value, const PlaceholderMap& placeholders);

// A copy of the EndPoint node whose body carries the placeholders' values; method,
// URL, params, headers and auth are left as written. Fails when the config does not
// decode.
Result<models::Nodes> prepareEndpoint(const models::Nodes& node, const PlaceholderMap& placeholders);

// An answer as it goes into the result: trimmed, parsed when it is JSON, else the text.
json::Value normalizeResponse(std::string_view text);

// The timing summary over every measured call: minimum, maximum and average in whole
// milliseconds (truncated; the average divides the nanosecond sum), and the number of
// iteration values.
json::Value timingSummary(const std::vector<std::chrono::nanoseconds>& durations, size_t iterations);

}  // namespace tulvar::controller
