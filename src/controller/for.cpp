// The iteration controller of a loop block: running the iterations over the body and
// the measured EndPoints that the walk hands in, timing the calls.
#include "controller/for.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "constants/node_type.h"
#include "controller/endpoint.h"
#include "json/codec.h"
#include "utils/node_typed.h"
#include "utils/read_json.h"
#include "utils/strings.h"

namespace tulvar::controller {

namespace c = constants;

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

double wholeMillis(nanoseconds d) {
  return static_cast<double>(std::chrono::duration_cast<milliseconds>(d).count());
}

// A loop's records are written as JSON as soon as they are made: a bulk test keeps a
// hundred bytes or so per call until the end, not a tree of every answer.
// Iteration value and written record, in the order they were made.
using WrittenRecords = std::vector<std::pair<std::string, std::string>>;

std::string errorRecord(const std::string& text) {
  json::Writer w;
  w.BeginObject();
  w.Key("error");
  w.String(text);
  w.EndObject();
  return w.Take();
}

// Members in ascending byte order of their keys, as the writer orders every object;
// of records with the same key, the last one made.
void writeMembers(json::Writer& w, const WrittenRecords& members) {
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return members[a].first < members[b].first; });
  w.BeginObject();
  for (size_t k = 0; k < order.size(); ++k) {
    const auto& [key, written] = members[order[k]];
    if (k + 1 < order.size() && members[order[k + 1]].first == key) continue;
    w.Key(key);
    w.Raw(written);
  }
  w.EndObject();
}

// About the length of writeMembers' text, escapes aside.
size_t writtenSize(const WrittenRecords& members) {
  size_t n = 2;
  for (const auto& [key, written] : members) n += key.size() + written.size() + 4;
  return n;
}

// {forId: {member: {key: record}}}, the members in key order.
std::string writeLoopResult(const std::string& forId, const std::map<std::string, const WrittenRecords*>& summary) {
  size_t size = forId.size() + 8;
  for (const auto& [key, members] : summary) size += key.size() + writtenSize(*members) + 4;
  json::Writer w;
  w.Reserve(size);  // a bulk test's result runs to megabytes: written once, never grown
  w.BeginObject();
  w.Key(forId);
  w.BeginObject();
  for (const auto& [key, members] : summary) {
    w.Key(key);
    writeMembers(w, *members);
  }
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// The member of a free-form object that the record reader would take for `key`.
// The object is our own copy, so writing through the reader's pointer is sound.
json::Value* readerMember(json::Value& object, const char* key) {
  return const_cast<json::Value*>(json::detail::findKey(object, key));
}

}  // namespace

// ---- iteration values and placeholders ----

IterationValues::IterationValues(const models::ForConfig& config) {
  const models::ForRangeConfig& range = config.Range;
  if (range.Enabled && range.Count > 0) {
    // The range stops where 64-bit integers do rather than wrapping round.
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    const bool fits = range.Start < 0 || range.Count - 1 <= top - range.Start;
    const uint64_t count = fits ? static_cast<uint64_t>(range.Count)
                                : static_cast<uint64_t>(top - range.Start) + 1;
    range_ = true;
    start_ = range.Start;
    count_ = static_cast<size_t>(std::min<uint64_t>(count, std::numeric_limits<size_t>::max()));
    return;
  }
  for (const models::ForListConfig& list : config.Lists) {
    if (list.Key == config.MainList) {
      list_ = list.Values;
      break;
    }
  }
  if (list_.empty() && !config.Lists.empty()) list_ = config.Lists.front().Values;
  if (list_.empty()) list_ = config.DefaultValues;
  count_ = list_.size();
}

std::string IterationValues::at(size_t i) const {
  if (!range_) return list_[i];
  // start + i never leaves the 64-bit range: the count was cut where it would.
  return std::to_string(static_cast<int64_t>(static_cast<uint64_t>(start_) + i));
}

std::vector<std::string> buildIterationValues(const models::ForConfig& config) {
  IterationValues lazy(config);
  std::vector<std::string> values;
  values.reserve(lazy.size());
  for (size_t i = 0; i < lazy.size(); ++i) values.push_back(lazy.at(i));
  return values;
}

PlaceholderMap buildPlaceholders(const models::ForConfig& config, size_t position, const std::string& value) {
  PlaceholderMap placeholders;
  for (const models::ForListConfig& list : config.Lists) {
    if (list.Values.empty()) continue;
    placeholders[list.Key] = list.Values[position % list.Values.size()];
  }
  if (!config.DefaultValues.empty()) {
    placeholders["valoresDefault"] = config.DefaultValues[position % config.DefaultValues.size()];
  }
  placeholders[config.MainList] = value;
  return placeholders;
}

std::string replacePlaceholders(std::string text, const PlaceholderMap& placeholders) {
  for (const auto& [key, value] : placeholders) {
    if (key.empty()) continue;
    text = utils::ReplaceAll(text, key, value);
  }
  return text;
}

void replaceInJSON(json::Value& value, const PlaceholderMap& placeholders) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return;  // the empty key replaces nothing
    auto it = placeholders.find(text);
    if (it != placeholders.end()) value = it->second;
    return;
  }
  if (value.is_object() || value.is_array()) {
    for (json::Value& item : value) replaceInJSON(item, placeholders);
  }
}

namespace {

// An EndPoint as the loop sends it: its config is decoded once, exactly as the
// executor decodes it, and only the body text of the mode is rewritten per iteration.
// Not copyable: field_ points into config_.
class endpointPlan {
 public:
  explicit endpointPlan(const models::Nodes& node) : node_(node) {
    Result<EndPointTyped> typed = EndpointController::CreateEndPoint(node);
    if (!typed) {
      failure_ = typed.error();
      return;
    }
    config_ = std::move(typed->Config);
    models::Body& body = config_.Body;
    if (body.Mode == "json") {
      field_ = &body.Json;
      fieldName_ = "json";
    } else if (body.Mode == "xml") {
      field_ = &body.Xml;
      fieldName_ = "xml";
    } else if (body.Mode == "text") {
      field_ = &body.Text;
      fieldName_ = "text";
    }
    if (field_ == nullptr || utils::TrimSpace(*field_).empty()) {  // sent as written
      field_ = nullptr;
      return;
    }
    if (body.Mode == "json") {
      if (Result<json::Value> parsed = json::Parse(*field_)) parsed_ = std::move(*parsed);
    }
    source_ = *field_;
  }
  endpointPlan(const endpointPlan&) = delete;
  endpointPlan& operator=(const endpointPlan&) = delete;

  // The config to send with these placeholders; valid until the next call.
  Result<const models::EndPointConfig*> Instantiate(const PlaceholderMap& placeholders) {
    if (failure_) return failure_;
    if (field_ == nullptr) return &config_;
    if (parsed_) {
      json::Value copy = *parsed_;
      replaceInJSON(copy, placeholders);
      Result<std::string> written = json::Write(copy);
      if (!written) return written.error();
      *field_ = std::move(*written);
    } else {
      *field_ = replacePlaceholders(source_, placeholders);
    }
    return &config_;
  }

  const models::Nodes& Node() const { return node_; }
  // The body member that Instantiate rewrites ("json", "xml" or "text"), and its
  // text after the last call; nullptr when the body is sent as written.
  const char* Field() const { return field_ != nullptr ? fieldName_ : nullptr; }
  const std::string& FieldText() const { return *field_; }

 private:
  const models::Nodes& node_;
  Error failure_;
  models::EndPointConfig config_;
  std::string* field_ = nullptr;  // the body text inside config_
  const char* fieldName_ = nullptr;
  std::string source_;
  std::optional<json::Value> parsed_;  // mode "json" with a body that parses
};

// One call of a planned EndPoint: the executor without decoding the config again.
NodeOutput sendPlanned(RunContext& ctx, models::Builder& doc, const std::string& text, const endpointPlan& plan,
                       const models::EndPointConfig& config) {
  return EndpointController{}.Execute(ctx, &doc, text, plan.Node(), config);
}

}  // namespace

Result<models::Nodes> prepareEndpoint(const models::Nodes& node, const PlaceholderMap& placeholders) {
  endpointPlan plan(node);
  Result<const models::EndPointConfig*> prepared = plan.Instantiate(placeholders);
  if (!prepared) return prepared.error();
  models::Nodes copy = node;
  if (const char* field = plan.Field()) {
    // The member the config was decoded from, so body and its field are there.
    json::Value* bodyMember = readerMember(copy.Config, "body");
    json::Value* member = bodyMember != nullptr ? readerMember(*bodyMember, field) : nullptr;
    if (member == nullptr) return Fail("no se pudo preparar el cuerpo del nodo " + node.ID);
    *member = plan.FieldText();
  }
  return copy;
}

std::string normalizeResponse(std::string_view text) { return utils::WriteJSONOrTrimmedText(text); }

namespace {

// {"RESULTADO": the answer, "TIEMPOS": whole milliseconds, "error": text}, the last
// two when there are.
Result<std::string> measuredRecord(std::string_view answer, std::optional<nanoseconds> took, const Error& err) {
  json::Writer w;
  w.Reserve(answer.size() + 48);
  w.BeginObject();
  w.Key("RESULTADO");
  w.Raw(normalizeResponse(answer));
  if (took) {
    w.Key("TIEMPOS");
    if (Error e = w.Number(wholeMillis(*took))) return e;
  }
  if (err) {
    w.Key("error");
    w.String(err.message());
  }
  w.EndObject();
  return w.Take();
}

}  // namespace

json::Value timingSummary(const std::vector<nanoseconds>& durations, size_t iterations) {
  nanoseconds shortest{0}, longest{0}, average{0};
  if (!durations.empty()) {
    shortest = *std::min_element(durations.begin(), durations.end());
    longest = *std::max_element(durations.begin(), durations.end());
    nanoseconds sum{0};
    for (nanoseconds d : durations) sum += d;
    average = sum / static_cast<int64_t>(durations.size());
  }
  json::Value summary = json::Value::object();
  summary["TIEMPO_MINIMO_DE_RESPUESTA"] = wholeMillis(shortest);
  summary["TIEMPO_MAXIMO_DE_RESPUESTA"] = wholeMillis(longest);
  summary["TIEMPO_PROMEDIO_DE_RESPUESTA"] = wholeMillis(average);
  summary["CANTIDAD_DE_ITERACIONES_PRINCIPALES"] = static_cast<double>(iterations);
  return summary;
}

int64_t drawSimulationDelay(const models::ForSimulationConfig& simulation) {
  if (!simulation.Enabled) return 0;
  const int64_t low = std::max<int64_t>(simulation.MinDelay, 0);
  int64_t high = std::max<int64_t>(simulation.MaxDelay, 0);
  if (low == 0 && high == 0) return 0;
  if (high <= low) return low;
  // One generator for the process, seeded on first use; the lock covers the draw only.
  static std::mutex mu;
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int64_t> spread(0, high - low);
  std::lock_guard lock(mu);
  return low + spread(generator);
}

// ---- ForController ----

Result<ForTyped> ForController::CreateFor(const models::Nodes& node) {
  Result<std::string> text = json::Write(node.Config);
  if (!text) return text.error();
  Result<json::Value> raw = json::ParseRaw(*text);
  if (!raw) return raw.error();
  ForTyped typed{node, {}};
  typed.Config.Enabled = true;  // kept when the key is absent or null
  if (Error err = json::DecodeInto(*raw, typed.Config)) return err;
  return typed;
}

bool ForController::applySimulationDelay(RunContext& ctx, const models::ForSimulationConfig& simulation) {
  int64_t delay = drawSimulationDelay(simulation);
  if (delay <= 0) return !ctx.Cancelled();
  return ctx.SleepFor(milliseconds(delay));
}

Result<std::optional<std::string>> ForController::ExecuteFor(models::Builder& doc,
                                                             const std::vector<models::Nodes>& body,
                                                             const std::string& text, const models::Nodes& forNode,
                                                             const std::vector<models::Nodes>& measured,
                                                             const RunHooks* hooks, const BodyStep& runNode) const {
  RunContext ctx;
  ctx.Hooks = hooks;
  return ExecuteFor(ctx, doc, body, text, forNode, measured, runNode);
}

Result<std::optional<std::string>> ForController::ExecuteFor(RunContext& ctx, models::Builder& doc,
                                                             const std::vector<models::Nodes>& body,
                                                             const std::string& text, const models::Nodes& forNode,
                                                             const std::vector<models::Nodes>& measured,
                                                             const BodyStep& runNode) const {
  Result<ForTyped> typed = CreateFor(forNode);
  if (!typed) return typed.error();
  const models::ForConfig& config = typed->Config;
  if (!config.Enabled) return std::optional<std::string>();

  const IterationValues values(config);
  // Nothing to iterate over: one iteration with the value "0".
  const size_t iterations = values.size() == 0 ? 1 : values.size();
  // A shard keeps each value's position, so its bodies and cycling lists are those of
  // the whole run; it takes the positions first, first + step, ...
  const RunHooks* hooks = ctx.Hooks;
  const LoopShard shard = hooks ? hooks->Shard : LoopShard{};
  // (An index past the count takes nothing, as LoopShard::Takes says.)
  const size_t first = shard.Count <= 1              ? 0
                       : shard.Index >= shard.Count ? iterations
                                                    : static_cast<size_t>(shard.Index);
  const size_t step = shard.Count <= 1 ? 1 : static_cast<size_t>(shard.Count);
  const size_t planned = first < iterations ? (iterations - first - 1) / step + 1 : 0;
  ctx.Counters.IterationsPlanned.fetch_add(static_cast<int64_t>(planned), std::memory_order_relaxed);
  LoopObserver* observer =
      hooks && hooks->Observer ? hooks->Observer->LoopStarted(forNode, measured, planned) : nullptr;

  std::map<std::string, WrittenRecords> records;  // measured EndPoint id -> its records
  auto recordsOf = [&](const std::string& id) -> WrittenRecords& {
    auto [it, made] = records.try_emplace(id);
    if (made) it->second.reserve(std::min<size_t>(planned, 1 << 16));  // grown by copying otherwise
    return it->second;
  };
  WrittenRecords failures;  // iterations whose body failed
  std::vector<nanoseconds> durations;

  // One plan per EndPoint of the body (null for other kinds) and per measured one.
  std::vector<std::unique_ptr<endpointPlan>> bodyPlans, measuredPlans;
  for (const models::Nodes& node : body) {
    bodyPlans.push_back(node.Type == c::EndPoint ? std::make_unique<endpointPlan>(node) : nullptr);
  }
  for (const models::Nodes& endpoint : measured) measuredPlans.push_back(std::make_unique<endpointPlan>(endpoint));

  const Error cancelled = Fail(kCancelledText);
  for (size_t i = first; i < iterations; i += step) {
    if (ctx.Cancelled()) return cancelled;
    const std::string value = values.size() == 0 ? std::string("0") : values.at(i);
    const PlaceholderMap placeholders = buildPlaceholders(config, i, value);

    std::string current = text;
    Error bodyErr;
    for (size_t n = 0; n < body.size(); ++n) {
      NodeOutput out;
      if (bodyPlans[n]) {
        Result<const models::EndPointConfig*> prepared = bodyPlans[n]->Instantiate(placeholders);
        if (!prepared) {
          bodyErr = prepared.error();
          failures.emplace_back(value, errorRecord(bodyErr.message()));
          break;
        }
        if (!applySimulationDelay(ctx, config.Simulation)) return cancelled;
        out = sendPlanned(ctx, doc, current, *bodyPlans[n], **prepared);
      } else {
        out = runNode ? runNode(ctx, doc, current, body[n]) : NodeOutput{current, Error()};
      }
      if (ctx.Cancelled()) return cancelled;
      current = std::move(out.Text);
      if (out.Err) {
        bodyErr = out.Err;
        failures.emplace_back(value, errorRecord(out.Err.message()));
        break;
      }
    }

    for (size_t n = 0; n < measured.size(); ++n) {
      const std::string& id = measured[n].ID;
      Result<const models::EndPointConfig*> prepared = measuredPlans[n]->Instantiate(placeholders);
      if (!prepared) {
        recordsOf(id).emplace_back(value, errorRecord(prepared.error().message()));
        if (observer) observer->NotSent(n, prepared.error());
        continue;
      }
      if (!applySimulationDelay(ctx, config.Simulation)) return cancelled;
      const RunContext::TimePoint started = ctx.now();
      NodeOutput out = sendPlanned(ctx, doc, current, *measuredPlans[n], **prepared);
      const nanoseconds took = std::chrono::duration_cast<nanoseconds>(ctx.now() - started);
      if (ctx.Cancelled()) return cancelled;

      if (config.MeasureTimes) durations.push_back(took);
      Result<std::string> record =
          measuredRecord(out.Text, config.MeasureTimes ? std::optional(took) : std::nullopt, out.Err);
      if (!record) return record.error();
      recordsOf(id).emplace_back(value, std::move(*record));
      if (observer) observer->Measured(n, took, out.Err);
    }
    if (observer) observer->IterationDone(bodyErr);
    ctx.Counters.IterationsDone.fetch_add(1, std::memory_order_relaxed);
  }

  // The summary's members, each an object of written values; a later member replaces
  // an earlier one of the same key.
  std::map<std::string, const WrittenRecords*> summary;
  for (const auto& [id, written] : records) summary[id] = &written;
  if (!failures.empty()) summary["ITERACIONES"] = &failures;
  WrittenRecords timing;
  if (config.MeasureTimes) {
    const json::Value figures = timingSummary(durations, planned);
    for (const auto& [key, figure] : figures.items()) {
      Result<std::string> written = json::Write(figure);
      if (!written) return written.error();
      timing.emplace_back(key, std::move(*written));
    }
    summary["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"] = &timing;
  }
  return std::optional<std::string>(writeLoopResult(forNode.ID, summary));
}

}  // namespace tulvar::controller
