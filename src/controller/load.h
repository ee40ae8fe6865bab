// The load engine under a loop that asks for load: its iterations run on a pool of
// workers, either as fast as the workers take them ("workers") or started on a
// schedule of arrivals ("rate"), and it says how well the schedule was kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "controller/run_context.h"
#include "models/configs.h"

namespace tulvar::controller {

inline constexpr const char* kLoadWorkers = "workers";
inline constexpr const char* kLoadRate = "rate";
// The pool of a rate schedule grows up to this many workers unless told otherwise.
inline constexpr int64_t kDefaultMaxWorkers = 256;

// True for a config that asks for load (mode "workers" or "rate"); "", "sequential"
// and unknown modes run one iteration after another.
bool AppliesLoad(const models::ForLoadConfig& load);

// When each iteration of a rate schedule is due, as an offset from the loop's start:
// `rate` per second, then each stage moving the rate linearly from the previous
// target to its own over its duration. Without stages the first rate holds for ever;
// with them the schedule ends with the last stage.
class RateSchedule {
 public:
  RateSchedule(double rate, const std::vector<models::ForLoadStage>& stages);
  // The start of iteration k (0-based); nothing when the schedule ends before it.
  std::optional<std::chrono::nanoseconds> StartOf(uint64_t k) const;
  // The rate asked for, on average over the stages (the rate itself without them).
  double TargetRate() const;

 private:
  struct segment {
    double seconds;  // infinite for the held rate of a schedule without stages
    double from;     // rate at the segment's start, per second
    double to;       // rate at its end
    double before;   // iterations due before the segment
    double offset;   // seconds before the segment
  };
  std::vector<segment> segments_;
};

// One iteration as a worker starts it.
struct LoadStart {
  uint64_t Index = 0;  // the n-th iteration of the loop, 0-based
  size_t Worker = 0;   // below MaxLoadWorkers; one thread per worker
  RunContext::TimePoint Scheduled;  // when it was due ("workers": when it started)
  RunContext::TimePoint Started;
  bool Late = false;  // every worker was busy when it was due
};

struct LoadOutcome {
  size_t Workers = 0;   // the largest the pool grew
  uint64_t Started = 0;
  uint64_t NotRun = 0;  // iterations left when the time limit or the schedule ended
  bool TimeLimitReached = false;
  uint64_t Late = 0;
  std::chrono::nanoseconds LongestLag{0};
  std::chrono::nanoseconds Elapsed{0};  // the loop's start to the end of its last iteration
  double TargetRate = 0;                // "rate" only
  Error Failure;  // no worker could be started
};

// The most workers the config can use for `count` iterations.
size_t MaxLoadWorkers(const models::ForLoadConfig& load, uint64_t count);

// Runs `count` iterations under the load config, calling `iteration` on a worker
// thread for each one; a worker runs one iteration at a time. Every worker has ended
// when it returns, also when the run is cancelled (then no further iteration starts).
LoadOutcome RunLoad(RunContext& ctx, const models::ForLoadConfig& load, uint64_t count,
                    const std::function<void(const LoadStart&)>& iteration);

}  // namespace tulvar::controller
