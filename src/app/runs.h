// The flow runs in progress, each under a key: what the bridge lists as progress and
// cancels by key, and what shutting down cancels all at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.h"
#include "controller/run_context.h"
#include "json/json.h"

namespace tulvar::app {

class RunRegistry {
 public:
  // A registered run; it leaves the registry when this is destroyed.
  class Lease {
   public:
    Lease(RunRegistry& owner, std::string key, std::shared_ptr<controller::RunContext> ctx)
        : owner_(owner), key_(std::move(key)), ctx_(std::move(ctx)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { owner_.end(key_); }
    controller::RunContext& Context() const { return *ctx_; }

   private:
    RunRegistry& owner_;
    std::string key_;
    std::shared_ptr<controller::RunContext> ctx_;
  };

  // Registers a new run under key with a fresh context (the settings as they are
  // now). Fails when the key is empty or in use, or when the program is shutting down.
  Result<std::unique_ptr<Lease>> Begin(const std::string& key, const std::string& flowName);
  // A key of the backend's own, never the same twice in a process.
  std::string NewKey();

  // True when a run of that key was in progress and is now cancelled.
  bool Cancel(const std::string& key);
  // The runs in progress, in key order: key, name, secondsElapsed, nodesDone,
  // iterationsDone, iterationsPlanned, requestsSent, requestsFailed, and
  // checksPassed, checksFailed when the run has checks.
  json::Value Progress() const;
  // The check tallies of the run with that key: the one in progress, else the last
  // finished one of the kFinishedKept kept; [] for a key never seen or a run without checks.
  json::Value Checks(const std::string& key) const;

  // Refuses new runs from now on, cancels every run in progress and waits for them to
  // end, at most `limit`. True when none is left.
  bool CancelAll(std::chrono::milliseconds limit);
  // Accepts new runs again (after CancelAll): a shell that starts opens the registry.
  void Reopen();

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<controller::RunContext> ctx;
  };
  void end(const std::string& key);

  // Finished runs kept for Checks: the page asks once a run has ended.
  static constexpr size_t kFinishedKept = 8;

  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::string, Entry> runs_;
  // Most recent last; at most one per key.
  std::deque<std::pair<std::string, std::shared_ptr<controller::RunContext>>> finished_;
  bool closed_ = false;
  uint64_t counter_ = 0;
};

// The registry of this process.
RunRegistry& Runs();

}  // namespace tulvar::app
