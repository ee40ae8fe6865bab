// What a loop under load did in each second of its run: iterations started and
// finished, requests and failures, the most workers busy at once, late starts, the
// checks that held and failed, and the latency of that second's calls (from their
// iterations' scheduled starts).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tulvar::controller {

struct TimelineSecond {
  int64_t Second = 0;  // whole seconds since the loop started
  int64_t Started = 0;
  int64_t Finished = 0;
  int64_t Requests = 0;
  int64_t Failures = 0;
  int64_t ActiveWorkers = 0;  // the most at once in that second
  int64_t LateStarts = 0;
  // Check rows evaluated on the answers that came in that second; set (zeros too) in
  // every second of a loop that has checks, and only there.
  std::optional<int64_t> ChecksPassed, ChecksFailed;
  std::map<size_t, int64_t> Latency;  // latency histogram bucket (utils::LatencyHistogram) -> calls
};

// Filled from every worker at once; read while it fills.
class LoadTimeline {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // checks: some EndPoint of the loop has enabled checks, so every second counts them.
  explicit LoadTimeline(TimePoint begin, bool checks = false) : begin_(begin), checks_(checks) {}

  void Started(TimePoint at, bool late, int64_t active);
  void Finished(TimePoint at, int64_t active);
  // A call answered (or failed) at `at`, with the check rows that held and failed on it.
  void Request(TimePoint at, std::chrono::nanoseconds latency, bool failed, int64_t checksPassed = 0,
               int64_t checksFailed = 0);
  // Check rows evaluated at `at` on a call that is not timed (one of the loop body's).
  void Checked(TimePoint at, int64_t passed, int64_t failed);

  bool HasChecks() const { return checks_; }

  // Every second from the first to the last one with anything in it.
  std::vector<TimelineSecond> Seconds() const;

 private:
  TimelineSecond& at(TimePoint t);  // under mu_
  void addChecks(TimelineSecond& s, int64_t passed, int64_t failed) const;  // under mu_

  const TimePoint begin_;
  const bool checks_;
  mutable std::mutex mu_;
  std::vector<TimelineSecond> seconds_;
};

}  // namespace tulvar::controller
