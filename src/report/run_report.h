// The run report of tulvar-run: what ran, how long it took, and the latency figures
// of every measured EndPoint of every loop; its JSON form, the recorder that fills
// it during a run, and the merge of the reports of a sharded run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "controller/checks.h"
#include "controller/run_hooks.h"
#include "json/codec.h"
#include "json/time.h"
#include "models/builder.h"
#include "report/histogram.h"

namespace tulvar::report {

inline constexpr const char* kReportFormat = "tulvar-run-report/1";
// Distinct error texts kept per EndPoint; further ones count under kOtherErrors.
inline constexpr size_t kMaxErrorTexts = 20;
inline constexpr const char* kOtherErrors = "(other errors)";

// The histogram as it is written: the lowest value of each non-empty bucket, in
// microseconds, as text, to the number of calls in it.
struct HistogramReport {
  std::string Unit = "us";
  std::optional<std::map<std::string, int64_t>> Buckets;
  static constexpr auto Fields() {
    return std::tuple{json::Field("unit", &HistogramReport::Unit), json::Field("buckets", &HistogramReport::Buckets)};
  }
};

// One check row of one EndPoint, outside loops or in one loop: how often it held and
// failed, and the first failure's actual value and message.
struct CheckReport {
  std::string Node;  // the EndPoint's id
  std::string NodeName;
  std::string Name;  // the check's name: "status == 200"
  int64_t Passed = 0;
  int64_t Failed = 0;
  std::string FirstActual;
  std::string FirstMessage;

  static constexpr auto Fields() {
    using C = CheckReport;
    return std::tuple{
        json::Field("node", &C::Node),     json::Field("nodeName", &C::NodeName),
        json::Field("name", &C::Name),     json::Field("passed", &C::Passed),
        json::Field("failed", &C::Failed), json::FieldOmitEmpty("firstActual", &C::FirstActual),
        json::FieldOmitEmpty("firstMessage", &C::FirstMessage),
    };
  }
};

// One measured EndPoint of one loop. The *Ns fields, the histogram and the error
// texts are the exact figures that merge; the *Ms fields are read from them.
struct EndpointReport {
  std::string ID;
  std::string Name;
  int64_t Count = 0;     // requests sent
  int64_t Failures = 0;  // requests that failed, and calls that could not be prepared
  double MinMs = 0;
  double MeanMs = 0;
  double MaxMs = 0;
  double P50Ms = 0;
  double P90Ms = 0;
  double P95Ms = 0;
  double P99Ms = 0;
  int64_t TotalNs = 0;
  int64_t MinNs = 0;
  int64_t MaxNs = 0;
  HistogramReport Histogram;
  std::optional<std::map<std::string, int64_t>> Errors;  // error text -> calls

  static constexpr auto Fields() {
    using E = EndpointReport;
    return std::tuple{
        json::Field("id", &E::ID),           json::Field("name", &E::Name),         json::Field("count", &E::Count),
        json::Field("failures", &E::Failures), json::Field("minMs", &E::MinMs),     json::Field("meanMs", &E::MeanMs),
        json::Field("maxMs", &E::MaxMs),     json::Field("p50Ms", &E::P50Ms),       json::Field("p90Ms", &E::P90Ms),
        json::Field("p95Ms", &E::P95Ms),     json::Field("p99Ms", &E::P99Ms),       json::Field("totalNs", &E::TotalNs),
        json::Field("minNs", &E::MinNs),     json::Field("maxNs", &E::MaxNs),
        json::Field("histogram", &E::Histogram), json::Field("errors", &E::Errors),
    };
  }
};

// One second of a loop under load; the histogram holds the latency of that second's
// calls from their iterations' scheduled starts, and the percentiles are read from it.
// The check counts are there (zeros too) in every second of a loop with checks and
// absent otherwise, so a loop without checks, and a report written before seconds
// counted checks, reads as before.
struct TimelineSecondReport {
  int64_t Second = 0;
  int64_t Started = 0;
  int64_t Finished = 0;
  int64_t Requests = 0;
  int64_t Failures = 0;
  int64_t ActiveWorkers = 0;
  int64_t LateStarts = 0;
  std::optional<int64_t> ChecksPassed;
  std::optional<int64_t> ChecksFailed;
  double P50Ms = 0;
  double P95Ms = 0;
  double P99Ms = 0;
  HistogramReport Histogram;

  static constexpr auto Fields() {
    using T = TimelineSecondReport;
    return std::tuple{
        json::Field("second", &T::Second),     json::Field("started", &T::Started),
        json::Field("finished", &T::Finished), json::Field("requests", &T::Requests),
        json::Field("failures", &T::Failures), json::Field("activeWorkers", &T::ActiveWorkers),
        json::Field("lateStarts", &T::LateStarts), json::FieldOmitEmpty("checksPassed", &T::ChecksPassed),
        json::FieldOmitEmpty("checksFailed", &T::ChecksFailed), json::Field("p50Ms", &T::P50Ms),
        json::Field("p95Ms", &T::P95Ms),       json::Field("p99Ms", &T::P99Ms),
        json::Field("histogram", &T::Histogram),
    };
  }
};

struct LoopReport {
  std::string ID;
  std::string Name;
  int64_t Iterations = 0;    // iterations run (by this shard)
  int64_t BodyFailures = 0;  // iterations whose loop body failed
  std::optional<std::map<std::string, int64_t>> BodyErrors;
  std::vector<EndpointReport> Endpoints;
  std::vector<CheckReport> Checks;  // of every EndPoint the loop sent
  std::optional<std::vector<TimelineSecondReport>> Timeline;  // loops under load only
  double AchievedRate = 0;  // under load: iterations started per second
  int64_t LateStarts = 0;   // under load: iterations that started after they were due

  static constexpr auto Fields() {
    using L = LoopReport;
    return std::tuple{
        json::Field("id", &L::ID),
        json::Field("name", &L::Name),
        json::Field("iterations", &L::Iterations),
        json::Field("bodyFailures", &L::BodyFailures),
        json::Field("bodyErrors", &L::BodyErrors),
        json::Field("endpoints", &L::Endpoints),
        json::FieldOmitEmpty("checks", &L::Checks),
        json::FieldOmitEmpty("timeline", &L::Timeline),
        json::FieldOmitEmpty("achievedRate", &L::AchievedRate),
        json::FieldOmitEmpty("lateStarts", &L::LateStarts),
    };
  }
};

struct NodeReport {
  std::string ID;
  std::string Kind;
  std::string Name;
  double ElapsedMs = 0;
  std::string Status;  // "ok" or "error"
  std::string Error;
  std::vector<CheckReport> Checks;  // an EndPoint's, outside loops

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("id", &NodeReport::ID),
        json::Field("kind", &NodeReport::Kind),
        json::Field("name", &NodeReport::Name),
        json::Field("elapsedMs", &NodeReport::ElapsedMs),
        json::Field("status", &NodeReport::Status),
        json::FieldOmitEmpty("error", &NodeReport::Error),
        json::FieldOmitEmpty("checks", &NodeReport::Checks),
    };
  }
};

struct RunReport {
  std::string Format = kReportFormat;
  std::string Flow;        // the flow's name
  std::string FlowDigest;  // "sha256:" + hex of the flow document's canonical JSON
  int64_t ShardCount = 1;
  std::vector<int64_t> Shards{0};  // the shard indexes this report covers
  json::Time Started;
  double DurationMs = 0;
  std::string Outcome;  // "passed" or "failed"
  std::string Error;
  std::vector<NodeReport> Nodes;
  std::vector<LoopReport> Loops;
  int64_t ChecksPassed = 0;  // every evaluation of every check of the run
  int64_t ChecksFailed = 0;

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("format", &RunReport::Format),
        json::Field("flow", &RunReport::Flow),
        json::Field("flowDigest", &RunReport::FlowDigest),
        json::Field("shardCount", &RunReport::ShardCount),
        json::Field("shards", &RunReport::Shards),
        json::Field("started", &RunReport::Started),
        json::Field("durationMs", &RunReport::DurationMs),
        json::Field("outcome", &RunReport::Outcome),
        json::Field("error", &RunReport::Error),
        json::Field("nodes", &RunReport::Nodes),
        json::Field("loops", &RunReport::Loops),
        json::FieldOmitEmpty("checksPassed", &RunReport::ChecksPassed),
        json::FieldOmitEmpty("checksFailed", &RunReport::ChecksFailed),
    };
  }
};

// The digest that tells one flow from another across machines.
std::string FlowDigest(const models::Builder& doc);

// Sets the figures read from the exact ones: min, mean, max and the percentiles.
void Summarise(EndpointReport& endpoint);
// The histogram of a report, checked: every key must be the lowest value of a bucket.
Result<LatencyHistogram> ReadHistogram(const HistogramReport& histogram);
HistogramReport WriteHistogram(const LatencyHistogram& histogram);
// Sets a second's percentiles from its histogram.
void Summarise(TimelineSecondReport& second);

// Counts live progress and collects a run's figures as it goes; the report is
// assembled from them once the run is over. Safe for parallel branches and loops.
class RunRecorder : public controller::RunObserver {
 public:
  struct Progress {
    int64_t Planned = 0;  // iterations planned by the loops started so far
    int64_t Done = 0;
    int64_t Requests = 0;
    int64_t Failures = 0;
  };

  RunRecorder();
  ~RunRecorder() override;
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  void NodeFinished(const models::Nodes& node, std::chrono::steady_clock::time_point started,
                    std::chrono::nanoseconds took, const Error& err) override;
  controller::LoopObserver* LoopStarted(const models::Nodes& forNode, const std::vector<models::Nodes>& measured,
                                        size_t planned) override;

  Progress Snapshot() const;
  // The report of the run: nodes in the order they started, loops in the order they began.
  RunReport Build(const std::string& flowName, const std::string& digest, const controller::LoopShard& shard,
                  const json::Time& started, std::chrono::nanoseconds duration, const Error& runErr) const;

 private:
  class loopRecorder;
  struct nodeRecord {
    NodeReport report;
    std::chrono::steady_clock::time_point started;
  };
  struct counters;

  mutable std::mutex mu_;  // guards nodes_ and loops_; each loop records on its own thread
  std::vector<nodeRecord> nodes_;
  std::vector<std::unique_ptr<loopRecorder>> loops_;
  std::unique_ptr<counters> counters_;
};

// Puts the run's check counts into the report: each place under its node (outside
// loops) or its loop, and the totals.
void AddChecks(RunReport& report, const controller::CheckTallies& tallies);

// Folds the reports of the shards of one run into one report: counts and histograms
// added, figures read again from the sums. Fails when the reports are of different
// flows or shard counts, when a shard comes twice, or when one is missing.
Result<RunReport> Merge(const std::vector<RunReport>& reports, const std::vector<std::string>& names);

// Reads a report file's text, checking its format.
Result<RunReport> ParseReport(std::string_view text);

}  // namespace tulvar::report
