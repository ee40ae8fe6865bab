// The iteration controller of a loop block: running the iterations over the body and
// the measured EndPoints that the walk hands in, timing the calls.
#include "controller/for.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "constants/node_type.h"
#include "controller/checks.h"
#include "controller/endpoint.h"
#include "controller/load.h"
#include "controller/timeline.h"
#include "json/codec.h"
#include "utils/node_typed.h"
#include "utils/read_json.h"
#include "utils/histogram.h"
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

// One call of a planned EndPoint: the executor without decoding the config again;
// its checks count under the loop.
NodeOutput sendPlanned(RunContext& ctx, models::Builder& doc, const std::string& text, const endpointPlan& plan,
                       const models::EndPointConfig& config, const std::string& loop) {
  return EndpointController{}.Execute(ctx, &doc, text, plan.Node(), config, loop);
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

namespace {

// A record and the position of the iteration that made it: the records of several
// workers are put back in the order of the values before they are written.
struct positioned {
  size_t position;
  std::string key;
  std::string written;
};

// What one worker of a loop holds: plans of its own (a plan is rewritten for every
// iteration) and what its iterations made.
struct loopLane {
  std::vector<std::unique_ptr<endpointPlan>> bodyPlans, measuredPlans;
  std::map<std::string, std::vector<positioned>> records;  // measured EndPoint id -> its records
  std::vector<positioned> failures;                         // iterations whose body failed
  std::vector<nanoseconds> durations;                       // call-only times, when measured
  nanoseconds shortest = nanoseconds::max(), longest{0}, sum{0};
  int64_t timed = 0;
  int64_t failedCalls = 0;

  loopLane(const std::vector<models::Nodes>& body, const std::vector<models::Nodes>& measured) {
    for (const models::Nodes& node : body) {
      bodyPlans.push_back(node.Type == constants::EndPoint ? std::make_unique<endpointPlan>(node) : nullptr);
    }
    for (const models::Nodes& endpoint : measured) measuredPlans.push_back(std::make_unique<endpointPlan>(endpoint));
  }
};

// What every worker of one loop shares.
struct loopRun {
  RunContext& ctx;
  models::Builder& doc;
  const models::ForConfig& config;
  const std::vector<models::Nodes>& body;
  const std::vector<models::Nodes>& measured;
  const std::string& text;
  const BodyStep& runNode;
  const IterationValues& values;
  LoopObserver* observer = nullptr;
  bool keepRecords = true;
  bool underLoad = false;
  bool keepDurations = true;  // the one-at-a-time loop keeps each time, as it always has

  std::mutex observerMu;  // the observer hears one worker at a time
  std::mutex latencyMu;   // guards the two histograms
  utils::LatencyHistogram fromScheduled, callOnly;
  std::shared_ptr<LoadTimeline> timeline;  // under load
  std::string loopId;                      // the ForNode's id, under which checks count

  template <class F>
  void tell(F&& f) {
    if (observer == nullptr) return;
    std::lock_guard lock(observerMu);
    f(*observer);
  }
};

// Sends measured EndPoint n of one iteration and records its answer, its time and
// its failure.
Error sendMeasured(loopRun& run, loopLane& lane, size_t n, size_t position, const std::string& value,
                   const PlaceholderMap& placeholders, const std::string& current, RunContext::TimePoint scheduled) {
  RunContext& ctx = run.ctx;
  const models::ForConfig& config = run.config;
  const std::string& id = run.measured[n].ID;
  Result<const models::EndPointConfig*> prepared = lane.measuredPlans[n]->Instantiate(placeholders);
  if (!prepared) {
    ++lane.failedCalls;
    if (run.keepRecords) lane.records[id].push_back({position, value, errorRecord(prepared.error().message())});
    run.tell([&](LoopObserver& o) { o.NotSent(n, prepared.error()); });
    return {};
  }
  if (!ForController::applySimulationDelay(ctx, config.Simulation)) return Fail(kCancelledText);
  const RunContext::TimePoint started = ctx.now();
  NodeOutput out = sendPlanned(ctx, run.doc, current, *lane.measuredPlans[n], **prepared, run.loopId);
  const RunContext::TimePoint ended = ctx.now();
  const nanoseconds took = std::chrono::duration_cast<nanoseconds>(ended - started);
  if (ctx.Cancelled()) return Fail(kCancelledText);

  if (out.Err) ++lane.failedCalls;
  if (run.timeline) {
    run.timeline->Request(ended, ended - scheduled, static_cast<bool>(out.Err), out.ChecksPassed, out.ChecksFailed);
  }
  if (config.MeasureTimes) {
    if (run.keepDurations) lane.durations.push_back(took);
    lane.shortest = std::min(lane.shortest, took);
    lane.longest = std::max(lane.longest, took);
    lane.sum += took;
    ++lane.timed;
  }
  if (run.underLoad) {
    std::lock_guard lock(run.latencyMu);
    run.fromScheduled.Record(std::chrono::duration_cast<nanoseconds>(ended - scheduled));
    run.callOnly.Record(took);
  }
  if (run.keepRecords) {
    Result<std::string> record =
        measuredRecord(out.Text, config.MeasureTimes ? std::optional(took) : std::nullopt, out.Err);
    if (!record) return record.error();
    lane.records[id].push_back({position, value, std::move(*record)});
  }
  run.tell([&](LoopObserver& o) { o.Measured(n, took, out.Err); });
  return {};
}

// One iteration: the loop body with the value's placeholders, then every measured
// EndPoint with the body's last output. The error is a cancelled run or a record
// that cannot be written; failures inside are recorded.
Error runIteration(loopRun& run, loopLane& lane, size_t position, RunContext::TimePoint scheduled) {
  RunContext& ctx = run.ctx;
  const Error cancelled = Fail(kCancelledText);
  const std::string value = run.values.size() == 0 ? std::string("0") : run.values.at(position);
  const PlaceholderMap placeholders = buildPlaceholders(run.config, position, value);

  std::string current = run.text;
  Error bodyErr;
  for (size_t n = 0; n < run.body.size(); ++n) {
    NodeOutput out;
    if (lane.bodyPlans[n]) {
      Result<const models::EndPointConfig*> prepared = lane.bodyPlans[n]->Instantiate(placeholders);
      if (!prepared) {
        bodyErr = prepared.error();
        break;
      }
      if (!ForController::applySimulationDelay(ctx, run.config.Simulation)) return cancelled;
      out = sendPlanned(ctx, run.doc, current, *lane.bodyPlans[n], **prepared, run.loopId);
      if (run.timeline) run.timeline->Checked(ctx.now(), out.ChecksPassed, out.ChecksFailed);
    } else {
      out = run.runNode ? run.runNode(ctx, run.doc, current, run.body[n]) : NodeOutput{current, Error()};
    }
    if (ctx.Cancelled()) return cancelled;
    current = std::move(out.Text);
    if (out.Err) {
      bodyErr = out.Err;
      break;
    }
  }
  if (bodyErr && run.keepRecords) lane.failures.push_back({position, value, errorRecord(bodyErr.message())});

  for (size_t n = 0; n < run.measured.size(); ++n) {
    if (Error err = sendMeasured(run, lane, n, position, value, placeholders, current, scheduled)) return err;
  }
  run.tell([&](LoopObserver& o) { o.IterationDone(bodyErr); });
  ctx.Counters.IterationsDone.fetch_add(1, std::memory_order_relaxed);
  return {};
}

// The records of every lane in the order of their iterations; of one iteration, in
// the order they were made.
WrittenRecords inOrder(std::vector<positioned*> all) {
  std::stable_sort(all.begin(), all.end(),
                   [](const positioned* a, const positioned* b) { return a->position < b->position; });
  WrittenRecords out;
  out.reserve(all.size());
  for (positioned* p : all) out.emplace_back(std::move(p->key), std::move(p->written));
  return out;
}

// A number as the result writes it (2, 0.5).
std::string shortNumber(double n) {
  json::Writer w;
  if (w.Number(n)) return std::to_string(n);
  return w.Take();
}

double roundedMillis(double micros) { return std::round(micros / 10) / 100; }

// {"P50": ms, "P95": ms, "P99": ms}, read from the histogram's buckets.
Result<std::string> percentiles(const utils::LatencyHistogram& h) {
  json::Writer w;
  w.BeginObject();
  for (int percent : {50, 95, 99}) {
    w.Key("P" + std::to_string(percent));
    if (Error e = w.Number(roundedMillis(utils::LatencyHistogram::MidpointOf(h.PercentileIndex(percent))))) return e;
  }
  w.EndObject();
  return w.Take();
}

// True when an EndPoint that the loop sends itself (in its body or measured) has an
// enabled check row.
bool sendsChecks(const std::vector<models::Nodes>& body, const std::vector<models::Nodes>& measured) {
  auto checked = [](const models::Nodes& node) {
    Result<EndPointTyped> typed = EndpointController::CreateEndPoint(node);
    return typed && HasEnabledChecks(typed->Config.Checks);
  };
  return std::any_of(body.begin(), body.end(),
                     [&](const models::Nodes& node) { return node.Type == constants::EndPoint && checked(node); }) ||
         std::any_of(measured.begin(), measured.end(), checked);
}

// Iterations started per second, over the loop's start to its last iteration's end.
double achievedRate(const LoadOutcome& outcome) {
  const double seconds = std::chrono::duration<double>(outcome.Elapsed).count();
  return seconds > 0 ? static_cast<double>(outcome.Started) / seconds : 0;
}

// The summary member of a loop under load.
Result<WrittenRecords> loadSummary(const models::ForLoadConfig& load, const LoadOutcome& outcome,
                                   const loopRun& run, int64_t failedCalls) {
  WrittenRecords members;
  auto number = [&](const char* key, double n) -> Error {
    json::Writer w;
    if (Error e = w.Number(n)) return e;
    members.emplace_back(key, w.Take());
    return {};
  };
  auto text = [&](const char* key, const std::string& s) {
    json::Writer w;
    w.String(s);
    members.emplace_back(key, w.Take());
  };
  const double achieved = achievedRate(outcome);
  text("MODO", load.Mode);
  Error err;
  err = err ? err : number("TRABAJADORES", static_cast<double>(outcome.Workers));
  if (load.Mode == kLoadRate) {
    err = err ? err : number("TASA_OBJETIVO", std::round(outcome.TargetRate * 100) / 100);
  } else {
    members.emplace_back("TASA_OBJETIVO", "null");
  }
  err = err ? err : number("TASA_LOGRADA", std::round(achieved * 100) / 100);
  err = err ? err : number("INICIOS_TARDIOS", static_cast<double>(outcome.Late));
  err = err ? err : number("RETRASO_MAXIMO_DE_INICIO", wholeMillis(outcome.LongestLag));
  err = err ? err : number("ITERACIONES_INICIADAS", static_cast<double>(outcome.Started));
  err = err ? err : number("ITERACIONES_NO_EJECUTADAS", static_cast<double>(outcome.NotRun));
  err = err ? err : number("LLAMADAS_FALLIDAS", static_cast<double>(failedCalls));
  if (err) return err;
  if (outcome.NotRun > 0) {
    text("MOTIVO_SIN_EJECUTAR", outcome.TimeLimitReached
                                    ? "se alcanzó el tiempo límite de " + shortNumber(load.MaxDurationSeconds) + " s"
                                    : "terminó el programa de tasas");
  }
  if (run.callOnly.Count() > 0) {
    Result<std::string> scheduled = percentiles(run.fromScheduled);
    if (!scheduled) return scheduled.error();
    Result<std::string> call = percentiles(run.callOnly);
    if (!call) return call.error();
    members.emplace_back("PERCENTILES_DESDE_EL_INICIO_PROGRAMADO", std::move(*scheduled));
    members.emplace_back("PERCENTILES_SOLO_LLAMADA", std::move(*call));
  }
  return members;
}

}  // namespace

Result<std::optional<std::string>> ForController::ExecuteFor(RunContext& ctx, models::Builder& doc,
                                                             const std::vector<models::Nodes>& body,
                                                             const std::string& text, const models::Nodes& forNode,
                                                             const std::vector<models::Nodes>& measured,
                                                             const BodyStep& runNode) const {
  Result<ForTyped> typed = CreateFor(forNode);
  if (!typed) return typed.error();
  const models::ForConfig& config = typed->Config;
  if (!config.Enabled) return std::optional<std::string>();
  const models::ForLoadConfig& load = config.Load;
  const bool underLoad = AppliesLoad(load);
  if (load.Mode == kLoadRate && load.Rate <= 0 && load.Stages.empty()) {
    return Fail("la carga en modo \"rate\" necesita \"rate\" o \"stages\"");
  }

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

  loopRun run{ctx, doc, config, body, measured, text, runNode, values, observer, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  run.underLoad = underLoad;
  run.keepRecords = !underLoad || load.KeepRecords;
  run.keepDurations = !underLoad;
  run.loopId = forNode.ID;

  std::vector<std::unique_ptr<loopLane>> lanes;
  std::optional<LoadOutcome> outcome;
  if (!underLoad) {
    lanes.push_back(std::make_unique<loopLane>(body, measured));
    for (size_t i = first; i < iterations; i += step) {
      if (ctx.Cancelled()) return Fail(kCancelledText);
      if (Error err = runIteration(run, *lanes.front(), i, ctx.now())) return err;
    }
  } else {
    // One lane per worker, made by the worker that uses it.
    lanes.resize(MaxLoadWorkers(load, planned));
    std::mutex failMu;
    Error failure;
    run.timeline = std::make_shared<LoadTimeline>(ctx.now(), sendsChecks(body, measured));
    ctx.SetLoad(run.timeline);
    outcome = RunLoad(ctx, load, planned, [&](const LoadStart& start) {
      std::unique_ptr<loopLane>& lane = lanes[start.Worker];
      if (!lane) lane = std::make_unique<loopLane>(body, measured);
      std::atomic<int64_t>& active = ctx.Counters.ActiveWorkers;
      run.timeline->Started(start.Started, start.Late, active.load(std::memory_order_relaxed));
      Error err = runIteration(run, *lane, first + static_cast<size_t>(start.Index) * step, start.Scheduled);
      run.timeline->Finished(ctx.now(), active.load(std::memory_order_relaxed));
      if (err && !ctx.Cancelled()) {
        std::lock_guard lock(failMu);
        if (!failure) failure = err;
        ctx.Cancel();  // a record that cannot be written ends the loop
      }
    });
    run.tell([&](LoopObserver& o) {
      o.LoadEnded(run.timeline->Seconds(), achievedRate(*outcome), static_cast<int64_t>(outcome->Late));
    });
    if (failure) return failure;
    if (ctx.Cancelled()) return Fail(kCancelledText);
    if (outcome->Failure) return outcome->Failure;
  }
  lanes.erase(std::remove(lanes.begin(), lanes.end(), nullptr), lanes.end());

  // The records of every lane, per member, in the order of the values.
  std::map<std::string, WrittenRecords> records;
  WrittenRecords failures;
  {
    std::map<std::string, std::vector<positioned*>> byId;
    std::vector<positioned*> failed;
    for (auto& lane : lanes) {
      for (auto& [id, made] : lane->records) {
        for (positioned& p : made) byId[id].push_back(&p);
      }
      for (positioned& p : lane->failures) failed.push_back(&p);
    }
    for (auto& [id, all] : byId) records[id] = inOrder(std::move(all));
    failures = inOrder(std::move(failed));
  }

  // The summary's members, each an object of written values; a later member replaces
  // an earlier one of the same key.
  std::map<std::string, const WrittenRecords*> summary;
  for (const auto& [id, written] : records) summary[id] = &written;
  if (!failures.empty()) summary["ITERACIONES"] = &failures;
  WrittenRecords timing;
  if (config.MeasureTimes) {
    json::Value figures;
    if (!underLoad) {
      figures = timingSummary(lanes.front()->durations, planned);
    } else {
      // The same figures from each lane's tally: no list of every time under load.
      std::vector<nanoseconds> tally;
      nanoseconds shortest = nanoseconds::max(), longest{0}, sum{0};
      int64_t timed = 0;
      for (const auto& lane : lanes) {
        shortest = std::min(shortest, lane->shortest);
        longest = std::max(longest, lane->longest);
        sum += lane->sum;
        timed += lane->timed;
      }
      if (timed > 0) {
        // min, max and an average that the summary reads back exactly
        tally = {shortest, longest};
        figures = timingSummary(tally, planned);
        figures["TIEMPO_PROMEDIO_DE_RESPUESTA"] = wholeMillis(sum / timed);
      } else {
        figures = timingSummary({}, planned);
      }
    }
    for (const auto& [key, figure] : figures.items()) {
      Result<std::string> written = json::Write(figure);
      if (!written) return written.error();
      timing.emplace_back(key, std::move(*written));
    }
    summary["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"] = &timing;
  }
  WrittenRecords loadMember;
  if (outcome) {
    int64_t failedCalls = 0;
    for (const auto& lane : lanes) failedCalls += lane->failedCalls;
    Result<WrittenRecords> member = loadSummary(load, *outcome, run, failedCalls);
    if (!member) return member.error();
    loadMember = std::move(*member);
    summary["RESUMEN_DE_CARGA"] = &loadMember;
  }
  return std::optional<std::string>(writeLoopResult(forNode.ID, summary));
}

}  // namespace tulvar::controller
