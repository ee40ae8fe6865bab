// The iteration controller behind a ForNode: repeats the loop body once per iteration
// value, calls the measured EndPoints with that value put into their bodies, and
// collects their answers, errors and response times into one result object.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "controller/output.h"
#include "controller/run_context.h"
#include "controller/run_hooks.h"
#include "json/json.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

struct ForTyped {
  models::NodeInternal Node;
  models::ForConfig Config;
};

// Runs one node of a loop body that the loop does not send itself (it sends the
// body's EndPoints, with the iteration's values in their bodies). The walk that owns
// the loop hands it in; without one, such nodes pass the running text on.
using BodyStep = std::function<NodeOutput(RunContext& ctx, models::Builder& doc, const std::string& text,
                                          const models::Nodes& node)>;

// Placeholder key -> value for one iteration.
using PlaceholderMap = std::map<std::string, std::string>;

class ForController {
 public:
  // Decodes the ForNode's config. A config without "enabled" is enabled: the node
  // dialog always writes the flag, and documents made elsewhere expect a loop to run.
  static Result<ForTyped> CreateFor(const models::Nodes& node);

  // Runs the whole loop on the calling thread. The result is {forId: loop summary},
  // written as compact JSON; nothing when the ForNode is disabled, and the block then
  // does nothing. The errors are a config that cannot be decoded and a cancelled run;
  // failures inside the loop are recorded in the result. Times come from the context's
  // clock, delays from its sleep. The context's hooks, when set, take a shard of the
  // iterations and hear about each measured call.
  Result<std::optional<std::string>> ExecuteFor(RunContext& ctx, models::Builder& doc,
                                                const std::vector<models::Nodes>& body, const std::string& text,
                                                const models::Nodes& forNode,
                                                const std::vector<models::Nodes>& measured,
                                                const BodyStep& runNode = {}) const;
  // The same under a context of its own, with the given hooks (nullptr: none).
  Result<std::optional<std::string>> ExecuteFor(models::Builder& doc, const std::vector<models::Nodes>& body,
                                                const std::string& text, const models::Nodes& forNode,
                                                const std::vector<models::Nodes>& measured,
                                                const RunHooks* hooks = nullptr, const BodyStep& runNode = {}) const;

  // Sleeps the drawn delay, if any, holding no lock while it sleeps. False when the
  // run was cancelled before or during the delay.
  static bool applySimulationDelay(RunContext& ctx, const models::ForSimulationConfig& simulation);
};

// The values a loop iterates over, produced one at a time: a range costs nothing
// however long it is.
class IterationValues {
 public:
  explicit IterationValues(const models::ForConfig& config);
  size_t size() const { return count_; }
  // The value of iteration i (i < size()).
  std::string at(size_t i) const;

 private:
  bool range_ = false;
  int64_t start_ = 0;
  size_t count_ = 0;
  std::vector<std::string> list_;
};

// The iteration values: a range, else the main list, else the first list, else the
// defaults; possibly empty. All of them at once: IterationValues is the lazy form.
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

// An answer as it goes into the result, written as JSON: trimmed, normalised when it
// is JSON, else the text as a string.
std::string normalizeResponse(std::string_view text);

// The timing summary over every measured call: minimum, maximum and average in whole
// milliseconds (truncated; the average divides the nanosecond sum), and the number of
// iteration values.
json::Value timingSummary(const std::vector<std::chrono::nanoseconds>& durations, size_t iterations);

}  // namespace tulvar::controller
