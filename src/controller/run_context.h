// What one run carries from its start to its end: the settings as they were when it
// started, the clock and sleep it uses, its cancel flag and its live counters. Made
// once per run and handed down by reference to every walk, branch and executor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "configuration/configuration.h"
#include "controller/checks.h"
#include "controller/run_hooks.h"
#include "controller/timeline.h"
#include "utils/variables.h"

namespace tulvar::controller {

// The error text of a run that was cancelled.
inline constexpr const char* kCancelledText = "ejecución cancelada";

// Counters that other threads read while the run goes on (a progress line, the
// bridge's RunProgress). Each is exact on its own; together they are a snapshot
// taken without a lock, good enough for a display.
struct RunCounters {
  std::atomic<int64_t> NodesDone{0};
  std::atomic<int64_t> IterationsDone{0};
  std::atomic<int64_t> IterationsPlanned{0};
  std::atomic<int64_t> RequestsSent{0};
  std::atomic<int64_t> RequestsFailed{0};
  // Loops that apply load: workers running an iteration now, and iterations that
  // started after their scheduled time because every worker was busy.
  std::atomic<int64_t> ActiveWorkers{0};
  std::atomic<int64_t> LateStarts{0};
};

class RunContext {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // Takes the active settings and environment as they are now; a run never reads
  // them again. The variables are the settings' global ones under the active
  // environment's.
  RunContext();
  explicit RunContext(std::shared_ptr<const configuration::AppConfig> settings);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const configuration::AppConfig& Settings() const { return *settings_; }

  // The variables the run's requests see. Set before the run starts, never while it goes.
  const utils::Variables& Vars() const { return *vars_; }
  void SetVariables(utils::Variables vars);
  // The names that requests referred to without a definition (sent as written):
  // noted from any thread, read once the run is over. Sorted, each once.
  void NoteUndefined(const std::vector<std::string>& names);
  std::vector<std::string> UndefinedNames() const;

  // Seams for tests; empty means the monotonic clock and a real sleep. Set them
  // before the run starts, never while it goes.
  std::function<TimePoint()> Now;
  std::function<void(std::chrono::milliseconds)> Sleep;

  TimePoint now() const { return Now ? Now() : Clock::now(); }
  // Waits for d, or less when the run is cancelled meanwhile. False when cancelled.
  bool SleepFor(std::chrono::milliseconds d);
  // Waits until t by the run's clock (the sleep seam, in whole milliseconds rounded
  // up, when it is set), or less when the run is cancelled. False when cancelled.
  bool SleepUntil(TimePoint t);

  // Safe from any thread; every wait of the run notices within a few milliseconds.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  // The flag itself, for code below the runner that only needs to watch it.
  const std::atomic<bool>& CancelFlag() const { return cancelled_; }

  // What the caller asks of the run beyond its result (a shard of every loop, an
  // observer); set before the run starts and not changed while it goes. nullptr: none.
  const RunHooks* Hooks = nullptr;

  RunCounters Counters;
  // The checks of the run's EndPoints and their counts.
  CheckTallies Checks;
  // The timeline of the loop under load that runs now or ran last; nullptr before any.
  void SetLoad(std::shared_ptr<const LoadTimeline> timeline);
  std::shared_ptr<const LoadTimeline> Load() const;
  // When the run started, by the real clock (for "seconds elapsed").
  const TimePoint Started = Clock::now();

 private:
  std::shared_ptr<const configuration::AppConfig> settings_;
  std::shared_ptr<const utils::Variables> vars_;
  mutable std::mutex undefinedMu_;
  std::vector<std::string> undefined_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex loadMu_;
  std::shared_ptr<const LoadTimeline> load_;
  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
};

}  // namespace tulvar::controller
