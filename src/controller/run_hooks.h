// What a caller of a run may ask of it beyond the result: a share of every loop's
// iterations, and an observer told what ran and how long each measured call took.
// Without hooks a run behaves exactly as it always has.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "controller/timeline.h"
#include "models/builder.h"

namespace tulvar::controller {

// Every loop runs only the iteration positions i with i % Count == Index, so Count
// processes, one per Index, cover each loop's values exactly once between them.
struct LoopShard {
  uint64_t Index = 0;
  uint64_t Count = 1;
  bool Takes(size_t position) const { return Count <= 1 || position % Count == Index; }
};

// Told about one loop while it runs, on the loop's own thread.
class LoopObserver {
 public:
  virtual ~LoopObserver() = default;
  // A measured call ended: `endpoint` indexes the measured EndPoints handed to
  // LoopStarted; `took` is the call alone, as the loop timed it; err is set when it failed.
  virtual void Measured(size_t endpoint, std::chrono::nanoseconds took, const Error& err) = 0;
  // A measured EndPoint whose config could not be prepared: no request was sent.
  virtual void NotSent(size_t endpoint, const Error& err) = 0;
  // An iteration ended; bodyErr is set when the loop body failed in it.
  virtual void IterationDone(const Error& bodyErr) = 0;
  // A loop under load ended: its timeline second by second, the iterations it
  // started per second and how many of them started late.
  virtual void LoadEnded(const std::vector<TimelineSecond>& seconds, double achievedRate, int64_t lateStarts) {
    (void)seconds;
    (void)achievedRate;
    (void)lateStarts;
  }
};

// Told about a whole run. Parallel branches call it from several threads at once.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A node that does work (an executor, a Router, a block) ended.
  virtual void NodeFinished(const models::Nodes& node, std::chrono::steady_clock::time_point started,
                            std::chrono::nanoseconds took, const Error& err) = 0;
  // A loop is about to run `planned` iterations; the observer it returns (owned by
  // this one, or nullptr) hears about that loop until the loop ends.
  virtual LoopObserver* LoopStarted(const models::Nodes& forNode, const std::vector<models::Nodes>& measured,
                                    size_t planned) = 0;
};

struct RunHooks {
  LoopShard Shard;
  RunObserver* Observer = nullptr;
};

}  // namespace tulvar::controller
