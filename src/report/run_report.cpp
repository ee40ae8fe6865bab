// Filling, writing and merging run reports.
#include "report/run_report.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <utility>

#include "utils/strings.h"

namespace tulvar::report {

namespace {

using std::chrono::nanoseconds;

// Each byte becomes two lowercase hex digits, high nibble first, so a byte 0xA3 gives "a3" and the
// output is twice as long as the input.
std::string hex(const unsigned char* bytes, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Adds `count` calls under an error text, keeping at most kMaxErrorTexts texts.
void countError(std::optional<std::map<std::string, int64_t>>& errors, const std::string& text, int64_t count) {
  // The map stays unset until the first error arrives, so an EndPoint or loop that never failed
  // keeps no error map at all.
  if (!errors) errors.emplace();
  auto it = errors->find(text);
  // A text not seen before is checked against the cap; kOtherErrors itself skips this check, so
  // overflow counts carried in from another report add straight into the overflow entry.
  if (it == errors->end() && text != kOtherErrors) {
    // The overflow entry is not one of the kept texts, so it is left out of the count of distinct
    // texts.
    size_t distinct = errors->size() - errors->count(kOtherErrors);
    // Once kMaxErrorTexts texts are kept, a new one is counted under kOtherErrors. With 20 texts
    // kept, a 21st new text adds its count to "(other errors)", and the map then holds 21 entries.
    if (distinct >= kMaxErrorTexts) it = errors->emplace(kOtherErrors, 0).first;
  }
  // The text is either already present or still under the cap, so it gets its own entry starting
  // at zero.
  if (it == errors->end()) it = errors->emplace(text, 0).first;
  it->second += count;
}

// Converts nanoseconds to fractional milliseconds: 1,500,000 ns gives 1.5.
double millis(int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

std::string FlowDigest(const models::Builder& doc) {
  Result<std::string> text = json::Encode(doc);
  // If encoding fails, the digest is taken over zero bytes instead of returning an error.
  const std::string& bytes = text ? *text : std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  // EVP_Digest returns 1 on success; on any other result the digest is the empty string. For
  // SHA-256, size comes back as 32, giving 64 hex digits after the prefix.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
  return "sha256:" + hex(digest, size);
}

// Only non-empty buckets are written, keyed by the decimal text of the bucket's lowest value in
// microseconds. The map is set even when every bucket is empty.
HistogramReport WriteHistogram(const LatencyHistogram& histogram) {
  HistogramReport out;
  out.Buckets.emplace();
  for (size_t i = 0; i < LatencyHistogram::kBuckets; ++i) {
    if (int64_t n = histogram.CountAt(i)) (*out.Buckets)[std::to_string(LatencyHistogram::LowestOf(i))] = n;
  }
  return out;
}

Result<LatencyHistogram> ReadHistogram(const HistogramReport& histogram) {
  // Keys are only meaningful in microseconds, so any other unit is rejected rather than converted.
  if (histogram.Unit != "us") return Fail("histogram unit \"" + histogram.Unit + "\" is not \"us\"");
  LatencyHistogram out;
  // A histogram with no buckets map reads as an empty histogram, not as an error.
  if (!histogram.Buckets) return out;
  for (const auto& [key, count] : *histogram.Buckets) {
    // Leading white space is let through, as it always has been.
    std::string_view digits = key;
    while (!digits.empty() && utils::IsAsciiSpace(digits.front())) digits.remove_prefix(1);
    // Text that does not parse becomes -1, which the range check below then rejects.
    const int64_t lowest = utils::ParseInt64(digits).value_or(-1);
    // The key must fall in range and also map back to itself through IndexOf and LowestOf. This
    // accepts only exact bucket starts, not arbitrary values inside a bucket.
    const bool valid = lowest >= 0 && lowest <= LatencyHistogram::kHighestMicros &&
                       LatencyHistogram::LowestOf(LatencyHistogram::IndexOf(lowest)) == lowest;
    if (!valid) return Fail("histogram bucket \"" + key + "\" is not the start of a bucket");
    if (count < 0) return Fail("histogram bucket \"" + key + "\" has a negative count");
    // Keys like " 5" and "5" name the same bucket once the leading spaces are stripped; Add
    // accumulates, so both counts land in it.
    out.Add(LatencyHistogram::IndexOf(lowest), count);
  }
  return out;
}

void Summarise(EndpointReport& e) {
  // The figures are zeroed first, so an unreadable or empty histogram leaves them at zero instead
  // of stale values.
  e.MinMs = e.MeanMs = e.MaxMs = e.P50Ms = e.P90Ms = e.P95Ms = e.P99Ms = 0;
  Result<LatencyHistogram> histogram = ReadHistogram(e.Histogram);
  if (!histogram || histogram->Count() == 0) return;
  e.MinMs = millis(e.MinNs);
  e.MaxMs = millis(e.MaxNs);
  // The mean divides by the histogram's count, not e.Count. NotSent raises Count without recording
  // a latency, so using Count would understate the mean.
  e.MeanMs = static_cast<double>(e.TotalNs) / static_cast<double>(histogram->Count()) / 1e6;
  // A bucket's midpoint, held inside the exact extremes (which every call lies between).
  auto at = [&](int percent) {
    // A bucket midpoint is in microseconds; dividing by 1000 gives milliseconds.
    const double ms = LatencyHistogram::MidpointOf(histogram->PercentileIndex(percent)) / 1000;
    // A midpoint can fall outside the observed range. If every call took 1.2 ms but the bucket's
    // midpoint were 1.5 ms, the percentiles would read 1.2.
    return std::clamp(ms, e.MinMs, e.MaxMs);
  };
  e.P50Ms = at(50);
  e.P90Ms = at(90);
  e.P95Ms = at(95);
  e.P99Ms = at(99);
}

void Summarise(TimelineSecondReport& s) {
  s.P50Ms = s.P95Ms = s.P99Ms = 0;
  Result<LatencyHistogram> histogram = ReadHistogram(s.Histogram);
  if (!histogram || histogram->Count() == 0) return;
  // Seconds keep no exact extremes, so their percentiles are the raw bucket midpoints with no
  // clamp.
  auto at = [&](int percent) { return LatencyHistogram::MidpointOf(histogram->PercentileIndex(percent)) / 1000; };
  s.P50Ms = at(50);
  s.P95Ms = at(95);
  s.P99Ms = at(99);
}

// ---- RunRecorder ----

struct RunRecorder::counters {
  // These counters are shared by every loop recorder and read by Snapshot without mu_. Relaxed
  // order fits because each one is only an independent running count.
  std::atomic<int64_t> planned{0}, done{0}, requests{0}, failures{0};
};

// Each loop gets one recorder, which the loop calls from its own thread. Its fields are not
// locked, and Build reads them through Report.
class RunRecorder::loopRecorder : public controller::LoopObserver {
 public:
  struct endpointFigures {
    EndpointReport report;  // identity, counts, exact sums and error texts
    LatencyHistogram histogram;
  };

  // The endpoints_ entries follow the order of `measured`, and the `endpoint` index passed to
  // Measured and NotSent is a position in that list.
  loopRecorder(const models::Nodes& forNode, const std::vector<models::Nodes>& measured, counters& shared)
      : shared_(shared) {
    loop_.ID = forNode.ID;
    loop_.Name = forNode.Name;
    for (const models::Nodes& node : measured) {
      endpointFigures& figures = endpoints_.emplace_back();
      figures.report.ID = node.ID;
      figures.report.Name = node.Name;
    }
  }

  void Measured(size_t endpoint, nanoseconds took, const Error& err) override {
    endpointFigures& figures = endpoints_[endpoint];
    EndpointReport& e = figures.report;
    const int64_t ns = took.count();
    // MinNs starts at 0, so the first recorded latency must set it directly. The histogram count
    // is checked because Count also includes NotSent calls, which carry no latency.
    e.MinNs = figures.histogram.Count() == 0 ? ns : std::min(e.MinNs, ns);
    e.MaxNs = std::max(e.MaxNs, ns);
    e.TotalNs += ns;
    ++e.Count;
    figures.histogram.Record(took);
    // Only calls that were actually sent count as requests; failures that were never sent still
    // reach shared_.failures through failed.
    shared_.requests.fetch_add(1, std::memory_order_relaxed);
    if (err) failed(e, err);
  }

  // A call that could not be sent raises Count and Failures but adds nothing to the latency
  // figures or the histogram.
  void NotSent(size_t endpoint, const Error& err) override {
    EndpointReport& e = endpoints_[endpoint].report;
    ++e.Count;
    failed(e, err);
  }

  void IterationDone(const Error& bodyErr) override {
    ++loop_.Iterations;
    if (bodyErr) {
      ++loop_.BodyFailures;
      countError(loop_.BodyErrors, bodyErr.message(), 1);
    }
    shared_.done.fetch_add(1, std::memory_order_relaxed);
  }

  void LoadEnded(const std::vector<controller::TimelineSecond>& seconds, double achievedRate,
                 int64_t lateStarts) override {
    loop_.AchievedRate = achievedRate;
    loop_.LateStarts = lateStarts;
    // emplace replaces any earlier timeline, so only the last LoadEnded call for a loop is kept.
    std::vector<TimelineSecondReport>& timeline = loop_.Timeline.emplace();
    for (const controller::TimelineSecond& s : seconds) {
      TimelineSecondReport& r = timeline.emplace_back();
      r.Second = s.Second;
      r.Started = s.Started;
      r.Finished = s.Finished;
      r.Requests = s.Requests;
      r.Failures = s.Failures;
      r.ActiveWorkers = s.ActiveWorkers;
      r.LateStarts = s.LateStarts;
      r.ChecksPassed = s.ChecksPassed;
      r.ChecksFailed = s.ChecksFailed;
      LatencyHistogram histogram;
      // Each second's latency arrives as bucket index and count pairs. It is rebuilt into a
      // histogram so it can be written and summarised like an EndPoint's.
      for (const auto& [bucket, count] : s.Latency) histogram.Add(bucket, count);
      r.Histogram = WriteHistogram(histogram);
      Summarise(r);
    }
  }

  // Works on a copy, so the recorder's own figures stay exact and unsummarised; the histogram is
  // written and the milliseconds derived only here.
  LoopReport Report() const {
    LoopReport out = loop_;
    for (const endpointFigures& figures : endpoints_) {
      EndpointReport e = figures.report;
      e.Histogram = WriteHistogram(figures.histogram);
      Summarise(e);
      out.Endpoints.push_back(std::move(e));
    }
    return out;
  }

 private:
  void failed(EndpointReport& e, const Error& err) {
    ++e.Failures;
    countError(e.Errors, err.message(), 1);
    shared_.failures.fetch_add(1, std::memory_order_relaxed);
  }

  counters& shared_;
  LoopReport loop_;
  std::vector<endpointFigures> endpoints_;
};

RunRecorder::RunRecorder() : counters_(std::make_unique<counters>()) {}
RunRecorder::~RunRecorder() = default;

void RunRecorder::NodeFinished(const models::Nodes& node, std::chrono::steady_clock::time_point started,
                               nanoseconds took, const Error& err) {
  // A node with an error gets status "error" and its message; otherwise "ok" with an empty error.
  // Checks start empty and AddChecks fills them later.
  nodeRecord record{{node.ID, node.Type, node.Name, millis(took.count()), err ? "error" : "ok",
                     err ? err.message() : std::string(), {}},
                    started};
  // The lock covers only the push, because nodes may finish on parallel branches.
  std::lock_guard lock(mu_);
  nodes_.push_back(std::move(record));
}

controller::LoopObserver* RunRecorder::LoopStarted(const models::Nodes& forNode,
                                                   const std::vector<models::Nodes>& measured, size_t planned) {
  // Planned grows as each loop starts, so Progress.Planned covers only the loops started so far.
  counters_->planned.fetch_add(static_cast<int64_t>(planned), std::memory_order_relaxed);
  auto loop = std::make_unique<loopRecorder>(forNode, measured, *counters_);
  std::lock_guard lock(mu_);
  loops_.push_back(std::move(loop));
  // The recorder stays owned by loops_. The returned pointer stays valid for the RunRecorder's
  // life, since the unique_ptr keeps the object at one address even when the vector grows.
  return loops_.back().get();
}

RunRecorder::Progress RunRecorder::Snapshot() const {
  // The four values are loaded separately and may come from slightly different moments.
  return {counters_->planned.load(std::memory_order_relaxed), counters_->done.load(std::memory_order_relaxed),
          counters_->requests.load(std::memory_order_relaxed), counters_->failures.load(std::memory_order_relaxed)};
}

RunReport RunRecorder::Build(const std::string& flowName, const std::string& digest,
                             const controller::LoopShard& shard, const json::Time& started, nanoseconds duration,
                             const Error& runErr) const {
  RunReport report;
  report.Flow = flowName;
  report.FlowDigest = digest;
  // A shard count of 0 is reported as 1.
  report.ShardCount = static_cast<int64_t>(std::max<uint64_t>(shard.Count, 1));
  // An unsharded run reports itself as shard 0 of 1.
  report.Shards = {static_cast<int64_t>(shard.Count > 1 ? shard.Index : 0)};
  report.Started = started;
  report.DurationMs = millis(duration.count());
  report.Outcome = runErr ? "failed" : "passed";
  report.Error = runErr ? runErr.message() : std::string();

  std::lock_guard lock(mu_);
  std::vector<const nodeRecord*> nodes;
  for (const nodeRecord& n : nodes_) nodes.push_back(&n);
  // stable_sort keeps finish order among nodes that share the same start time.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const nodeRecord* a, const nodeRecord* b) { return a->started < b->started; });
  for (const nodeRecord* n : nodes) report.Nodes.push_back(n->report);
  for (const auto& loop : loops_) report.Loops.push_back(loop->Report());
  return report;
}

void AddChecks(RunReport& report, const controller::CheckTallies& tallies) {
  report.ChecksPassed = tallies.Passed();
  report.ChecksFailed = tallies.Failed();
  tallies.ForEach([&](const controller::CheckTallies::Place& place) {
    std::vector<CheckReport>* into = nullptr;
    // A place with no loop belongs to an EndPoint outside loops, so its rows go under that node.
    if (place.Loop.empty()) {
      auto node = std::find_if(report.Nodes.begin(), report.Nodes.end(),
                               [&](const NodeReport& n) { return n.ID == place.Node; });
      if (node == report.Nodes.end()) {
        // An EndPoint with checks but no finished-node record is added as an "ok" EndPoint node
        // with zero elapsed time.
        node = report.Nodes.insert(report.Nodes.end(), NodeReport{place.Node, "EndPoint", place.NodeName, 0, "ok", "", {}});
      }
      into = &node->Checks;
    } else {
      auto loop = std::find_if(report.Loops.begin(), report.Loops.end(),
                               [&](const LoopReport& l) { return l.ID == place.Loop; });
      if (loop == report.Loops.end()) {
        // A loop with checks but no recorded figures gets a report holding only its ID.
        loop = report.Loops.insert(report.Loops.end(), LoopReport{});
        loop->ID = place.Loop;
      }
      into = &loop->Checks;
    }
    for (size_t i = 0; i < place.Checks.Size(); ++i) {
      // Counts runs parallel to Checks, index by index.
      const controller::CheckCount& count = place.Counts[i];
      CheckReport check{place.Node, place.NodeName, place.Checks[i].Name(), count.Passed(), count.Failed(), "", ""};
      if (auto first = count.FirstFailure()) {
        check.FirstActual = first->first;
        check.FirstMessage = first->second;
      }
      into->push_back(std::move(check));
    }
  });
}

// ---- reading and merging ----

Result<RunReport> ParseReport(std::string_view text) {
  Result<json::Value> raw = json::ParseRaw(text);
  if (!raw) return raw.error();
  RunReport report;
  // With the format cleared, a file that lacks the field fails the check below instead of
  // inheriting kReportFormat from the default.
  report.Format.clear();  // a file must say what it is
  if (Error e = json::DecodeInto(*raw, report)) return e;
  if (report.Format != kReportFormat) {
    return Fail("not a tulvar-run report (format \"" + report.Format + "\", expected \"" + kReportFormat + "\")");
  }
  return report;
}

namespace {

// Linear search by ID. `added` tells the caller whether the returned item is a fresh
// default-constructed entry.
template <class T>
T& byId(std::vector<T>& items, const std::string& id, bool& added) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.ID == id; });
  added = it == items.end();
  if (added) return items.emplace_back();
  return *it;
}

void addErrors(std::optional<std::map<std::string, int64_t>>& into,
               const std::optional<std::map<std::string, int64_t>>& from) {
  if (!from) return;
  // Going through countError applies the kMaxErrorTexts cap to the merged map too.
  for (const auto& [text, count] : *from) countError(into, text, count);
}

Error mergeEndpoint(EndpointReport& into, const EndpointReport& from, bool first) {
  // Both histograms are read before anything is copied, so a bad histogram fails the merge even
  // for the first report of an EndPoint.
  Result<LatencyHistogram> a = ReadHistogram(into.Histogram);
  Result<LatencyHistogram> b = ReadHistogram(from.Histogram);
  if (!a) return Wrap("endpoint " + into.ID, a.error());
  if (!b) return Wrap("endpoint " + from.ID, b.error());
  // This is taken before `into` can change; it decides whether into's MinNs and MaxNs hold real
  // values.
  const bool intoEmpty = a->Count() == 0;
  if (first) {
    into = from;
  } else {
    into.Count += from.Count;
    into.Failures += from.Failures;
    into.TotalNs += from.TotalNs;
    // Extremes come only from a side that had calls. An empty side's MinNs of 0 would otherwise
    // win the min.
    if (b->Count() > 0) {
      into.MinNs = intoEmpty ? from.MinNs : std::min(into.MinNs, from.MinNs);
      into.MaxNs = intoEmpty ? from.MaxNs : std::max(into.MaxNs, from.MaxNs);
    }
    addErrors(into.Errors, from.Errors);
    a->Add(*b);
    into.Histogram = WriteHistogram(*a);
  }
  // The millisecond figures are always derived again, including on first copy, so they match the
  // exact sums.
  Summarise(into);
  return {};
}

// Adds the counts of `from` to those of `into`, row by row: a row is its node and name,
// and the n-th of rows alike matches the n-th.
void mergeChecks(std::vector<CheckReport>& into, const std::vector<CheckReport>& from) {
  // For each (node, name) this counts the rows of `from` seen so far, which says how many matching
  // rows of `into` to pass over. If `from` has two rows "status == 200" for node A, the first adds
  // to into's first such row and the second to its second. If `into` has only one, the second is
  // appended.
  std::map<std::pair<std::string, std::string>, size_t> seen;
  for (const CheckReport& check : from) {
    size_t skip = seen[{check.Node, check.Name}]++;
    auto it = into.begin();
    for (; it != into.end(); ++it) {
      if (it->Node == check.Node && it->Name == check.Name && skip-- == 0) break;
    }
    if (it == into.end()) {
      into.push_back(check);
      continue;
    }
    it->Passed += check.Passed;
    it->Failed += check.Failed;
    // The first failure is kept from the earliest report that had one; later reports only add
    // counts.
    if (it->FirstMessage.empty() && it->FirstActual.empty()) {
      it->FirstActual = check.FirstActual;
      it->FirstMessage = check.FirstMessage;
    }
  }
}

}  // namespace

namespace {

// A count that only some seconds carry: absent on both sides stays absent.
void addCount(std::optional<int64_t>& into, const std::optional<int64_t>& from) {
  // With into absent and from holding 3, the result is 3; with from absent, into stays as it was.
  if (from) into = into.value_or(0) + *from;
}

// Second by second: counts and histograms added (the shards ran side by side, so
// their workers add up too), percentiles read again.
Error mergeTimeline(LoopReport& into, const LoopReport& from) {
  if (!from.Timeline) return {};
  if (!into.Timeline) into.Timeline.emplace();
  std::vector<TimelineSecondReport>& seconds = *into.Timeline;
  for (const TimelineSecondReport& s : from.Timeline.value()) {
    // A negative second would index before the vector's start, so it is rejected.
    if (s.Second < 0) return Fail("timeline of loop " + from.ID + ": second " + std::to_string(s.Second));
    // Missing seconds are filled with empty entries numbered in order, so each index equals its
    // Second. If `into` has 2 seconds and `from` brings second 4, entries 2, 3 and 4 are added.
    while (static_cast<int64_t>(seconds.size()) <= s.Second) {
      const int64_t next = static_cast<int64_t>(seconds.size());
      seconds.emplace_back().Second = next;
    }
    TimelineSecondReport& t = seconds[static_cast<size_t>(s.Second)];
    Result<LatencyHistogram> a = ReadHistogram(t.Histogram);
    if (!a) return a.error();
    Result<LatencyHistogram> b = ReadHistogram(s.Histogram);
    if (!b) return b.error();
    a->Add(*b);
    t.Started += s.Started;
    t.Finished += s.Finished;
    t.Requests += s.Requests;
    t.Failures += s.Failures;
    t.ActiveWorkers += s.ActiveWorkers;
    t.LateStarts += s.LateStarts;
    addCount(t.ChecksPassed, s.ChecksPassed);
    addCount(t.ChecksFailed, s.ChecksFailed);
    t.Histogram = WriteHistogram(*a);
    Summarise(t);
  }
  return {};
}

}  // namespace

Result<RunReport> Merge(const std::vector<RunReport>& reports, const std::vector<std::string>& names) {
  if (reports.empty()) return Fail("no reports to merge");
  const RunReport& head = reports.front();
  std::set<int64_t> covered;
  for (size_t r = 0; r < reports.size(); ++r) {
    const RunReport& report = reports[r];
    // Each report's label comes from `names` at the same index, so `names` must have an entry for
    // every report.
    if (report.FlowDigest != head.FlowDigest) {
      return Fail(names[r] + " and " + names[0] + " are reports of different flows (\"" + report.Flow + "\" " +
                  report.FlowDigest + ", \"" + head.Flow + "\" " + head.FlowDigest + ")");
    }
    if (report.ShardCount != head.ShardCount) {
      return Fail(names[r] + " is one of " + std::to_string(report.ShardCount) + " shards, " + names[0] +
                  " one of " + std::to_string(head.ShardCount));
    }
    for (int64_t shard : report.Shards) {
      if (shard < 0 || shard >= report.ShardCount) {
        return Fail(names[r] + ": shard " + std::to_string(shard) + " is not below the shard count " +
                    std::to_string(report.ShardCount));
      }
      // The set spans all reports, so a shard index repeated within one report or across two is
      // caught.
      if (!covered.insert(shard).second) {
        return Fail(names[r] + ": shard " + std::to_string(shard) + " of " + std::to_string(report.ShardCount) +
                    " comes twice");
      }
    }
  }
  std::string missing;
  for (int64_t shard = 0; shard < head.ShardCount; ++shard) {
    if (!covered.count(shard)) missing += (missing.empty() ? "" : ", ") + std::to_string(shard);
  }
  if (!missing.empty()) {
    return Fail("shards missing: " + missing + " (of " + std::to_string(head.ShardCount) + ")");
  }

  RunReport merged;
  merged.Flow = head.Flow;
  merged.FlowDigest = head.FlowDigest;
  merged.ShardCount = head.ShardCount;
  merged.Shards.assign(covered.begin(), covered.end());
  merged.Started = head.Started;
  for (const RunReport& report : reports) {
    // The merged start is the earliest of the reports' starts.
    if (json::Sub(report.Started, merged.Started).count() < 0) merged.Started = report.Started;
  }
  merged.Outcome = "passed";
  for (const RunReport& report : reports) {
    // The span from the first start to the last end: the shards ran side by side.
    const double endMs = millis(json::Sub(report.Started, merged.Started).count()) + report.DurationMs;
    merged.DurationMs = std::max(merged.DurationMs, endMs);
    if (report.Outcome != "passed") merged.Outcome = "failed";
    // The first non-empty error among the reports, taken in input order, is kept.
    if (merged.Error.empty()) merged.Error = report.Error;
    merged.ChecksPassed += report.ChecksPassed;
    merged.ChecksFailed += report.ChecksFailed;

    for (const NodeReport& node : report.Nodes) {
      bool added = false;
      NodeReport& into = byId(merged.Nodes, node.ID, added);
      if (added) {
        // The first report to carry a node supplies it whole, checks included; later ones merge
        // into it.
        into = node;
        continue;
      }
      mergeChecks(into.Checks, node.Checks);
      into.ElapsedMs = std::max(into.ElapsedMs, node.ElapsedMs);  // the slowest shard's
      // The first non-ok status, and the error that comes with it, is kept.
      if (into.Status == "ok" && node.Status != "ok") {
        into.Status = node.Status;
        into.Error = node.Error;
      }
    }
    for (const LoopReport& loop : report.Loops) {
      bool added = false;
      LoopReport& into = byId(merged.Loops, loop.ID, added);
      if (added) {
        // A new loop starts with only its identity; every count is then added from zero just
        // below.
        into.ID = loop.ID;
        into.Name = loop.Name;
      }
      into.Iterations += loop.Iterations;
      into.BodyFailures += loop.BodyFailures;
      addErrors(into.BodyErrors, loop.BodyErrors);
      mergeChecks(into.Checks, loop.Checks);
      for (const EndpointReport& endpoint : loop.Endpoints) {
        bool first = false;
        EndpointReport& target = byId(into.Endpoints, endpoint.ID, first);
        // byId's `first` flag tells mergeEndpoint to copy the first report of this EndPoint rather
        // than add to an empty one.
        if (Error e = mergeEndpoint(target, endpoint, first)) return e;
      }
      if (Error e = mergeTimeline(into, loop)) return e;
      // Each shard reports its own rate, so the merged rate is their sum.
      into.AchievedRate += loop.AchievedRate;  // the shards ran side by side
      into.LateStarts += loop.LateStarts;
    }
  }
  return merged;
}

}  // namespace tulvar::report
