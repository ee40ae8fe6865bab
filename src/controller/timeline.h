// What a loop under load did in each second of its run: iterations started and
// finished, requests and failures, the most workers busy at once, late starts, and
// the latency of that second's calls (from their iterations' scheduled starts).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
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
  std::map<size_t, int64_t> Latency;  // latency histogram bucket (utils::LatencyHistogram) -> calls
};

// Filled from every worker at once; read while it fills.
class LoadTimeline {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit LoadTimeline(TimePoint begin) : begin_(begin) {}

  void Started(TimePoint at, bool late, int64_t active);
  void Finished(TimePoint at, int64_t active);
  void Request(TimePoint at, std::chrono::nanoseconds latency, bool failed);

  // Every second from the first to the last one with anything in it.
  std::vector<TimelineSecond> Seconds() const;

 private:
  TimelineSecond& at(TimePoint t);  // under mu_

  const TimePoint begin_;
  mutable std::mutex mu_;
  std::vector<TimelineSecond> seconds_;
};

}  // namespace tulvar::controller
