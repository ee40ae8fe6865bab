// The worker pool of a loop under load and the arrival schedule of mode "rate".
#include "controller/load.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

namespace tulvar::controller {

using std::chrono::nanoseconds;

bool AppliesLoad(const models::ForLoadConfig& load) { return load.Mode == kLoadWorkers || load.Mode == kLoadRate; }

// ---- the schedule ----

RateSchedule::RateSchedule(double rate, const std::vector<models::ForLoadStage>& stages) {
  double from = std::max(rate, 0.0);
  if (stages.empty()) {
    segments_.push_back({std::numeric_limits<double>::infinity(), from, from, 0, 0});
    return;
  }
  double before = 0, offset = 0;
  for (const models::ForLoadStage& stage : stages) {
    const double seconds = std::max(stage.DurationSeconds, 0.0);
    const double to = std::max(stage.Rate, 0.0);
    if (seconds > 0) {
      segments_.push_back({seconds, from, to, before, offset});
      before += (from + to) / 2 * seconds;
      offset += seconds;
    }
    from = to;
  }
}

std::optional<nanoseconds> RateSchedule::StartOf(uint64_t k) const {
  const double n = static_cast<double>(k);
  for (const segment& s : segments_) {
    const double within = n - s.before;
    const bool endless = std::isinf(s.seconds);
    const double count = endless ? std::numeric_limits<double>::infinity() : (s.from + s.to) / 2 * s.seconds;
    // A little slack, so that the iteration due exactly at a stage's end is not lost
    // to rounding.
    if (within >= count - 1e-9 * std::max(1.0, count)) continue;
    double t = 0;
    if (within > 0) {
      // within = from*t + slope/2*t^2, in the form that stays exact as slope -> 0.
      const double slope = endless ? 0 : (s.to - s.from) / s.seconds;
      const double root = std::sqrt(std::max(0.0, s.from * s.from + 2 * slope * within));
      if (s.from + root <= 0) return std::nullopt;
      t = 2 * within / (s.from + root);
    }
    if (!endless) t = std::min(t, s.seconds);
    return nanoseconds(std::llround((s.offset + t) * 1e9));
  }
  return std::nullopt;
}

double RateSchedule::TargetRate() const {
  if (segments_.size() == 1 && std::isinf(segments_.front().seconds)) return segments_.front().from;
  double count = 0, seconds = 0;
  for (const segment& s : segments_) {
    count += (s.from + s.to) / 2 * s.seconds;
    seconds += s.seconds;
  }
  return seconds > 0 ? count / seconds : 0;
}

// ---- the pool ----

size_t MaxLoadWorkers(const models::ForLoadConfig& load, uint64_t count) {
  int64_t wanted = load.Mode == kLoadWorkers ? load.Workers : (load.MaxWorkers > 0 ? load.MaxWorkers : kDefaultMaxWorkers);
  wanted = std::max<int64_t>(wanted, 1);
  return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), std::max<uint64_t>(count, 1)));
}

namespace {

using TimePoint = RunContext::TimePoint;

// What the workers share; every member but the atomics under mu.
struct pool {
  pool(RunContext& c, const std::function<void(const LoadStart&)>& f) : ctx(c), iteration(f) {}
  RunContext& ctx;
  const std::function<void(const LoadStart&)>& iteration;
  std::mutex mu;
  std::condition_variable wake;
  std::vector<std::thread> threads;
  // The latest end of an iteration (at first the start), in clock ticks.
  std::atomic<TimePoint::rep> lastEnd{std::numeric_limits<TimePoint::rep>::min()};
  std::atomic<uint64_t> started{0};
  uint64_t late = 0;
  nanoseconds longestLag{0};

  void noteEnd(TimePoint end) {
    const TimePoint::rep t = end.time_since_epoch().count();
    TimePoint::rep seen = lastEnd.load(std::memory_order_relaxed);
    while (seen < t && !lastEnd.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
    }
  }

  // Runs one iteration, counted while it runs, and notes when it ended. An `ended`
  // given runs under mu before the worker stops counting as active, so whoever sees
  // no active worker sees the pool's state after it.
  template <class F = std::nullptr_t>
  void run(const LoadStart& start, F&& ended = nullptr) {
    started.fetch_add(1, std::memory_order_relaxed);
    ctx.Counters.ActiveWorkers.fetch_add(1, std::memory_order_relaxed);
    iteration(start);
    noteEnd(ctx.now());
    if constexpr (!std::is_null_pointer_v<std::decay_t<F>>) {
      std::lock_guard lock(mu);
      ended();
    }
    ctx.Counters.ActiveWorkers.fetch_sub(1, std::memory_order_relaxed);
  }

  // Starts a thread; false when the system refuses one.
  template <class F>
  bool spawn(F&& body) {
    try {
      threads.emplace_back(std::forward<F>(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void joinAll() {
    for (std::thread& t : threads) t.join();
  }
};

Error noWorker() { return Fail("no se pudo iniciar ningún trabajador de la carga"); }

void runWorkers(pool& p, const models::ForLoadConfig& load, uint64_t count, std::optional<TimePoint> deadline,
                LoadOutcome& outcome) {
  RunContext& ctx = p.ctx;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> timeUp{false};
  const size_t workers = MaxLoadWorkers(load, count);
  auto worker = [&](size_t w) {
    for (;;) {
      if (ctx.Cancelled() || timeUp.load(std::memory_order_relaxed)) return;
      if (deadline && ctx.now() >= *deadline) {
        timeUp = true;
        return;
      }
      const uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      const TimePoint now = ctx.now();
      p.run({i, w, now, now, false});
    }
  };
  {
    // Held while the pool is being made, so no thread reads `threads` meanwhile.
    std::lock_guard lock(p.mu);
    p.threads.reserve(workers);
    for (size_t w = 0; w < workers && !ctx.Cancelled(); ++w) {
      if (!p.spawn([&worker, w] { worker(w); })) break;
    }
  }
  outcome.Workers = p.threads.size();
  if (p.threads.empty() && count > 0 && !ctx.Cancelled()) outcome.Failure = noWorker();
  p.joinAll();
  outcome.TimeLimitReached = timeUp.load();
}

void runRate(pool& p, const models::ForLoadConfig& load, uint64_t count, TimePoint begin,
             std::optional<nanoseconds> limit, LoadOutcome& outcome) {
  RunContext& ctx = p.ctx;
  const RateSchedule schedule(load.Rate, load.Stages);
  outcome.TargetRate = schedule.TargetRate();
  const size_t maxWorkers = MaxLoadWorkers(load, count);

  struct due {
    uint64_t index;
    TimePoint at;
    bool late;
  };
  std::deque<due> queue;
  size_t idle = 0;         // workers waiting for an iteration, not yet promised one
  size_t lateWaiting = 0;  // queued iterations that no idle worker was promised
  bool closing = false;

  auto worker = [&](size_t w) {
    std::unique_lock lock(p.mu);
    for (;;) {
      // Woken for work and for the end; the cancel flag is watched every few ms.
      while (queue.empty() && !closing && !ctx.Cancelled()) p.wake.wait_for(lock, std::chrono::milliseconds(5));
      if (ctx.Cancelled() || queue.empty()) return;
      const due d = queue.front();
      queue.pop_front();
      lock.unlock();
      const TimePoint now = ctx.now();
      if (d.late) {
        const nanoseconds lag = std::chrono::duration_cast<nanoseconds>(now - d.at);
        std::lock_guard lagLock(p.mu);
        ++p.late;
        p.longestLag = std::max(p.longestLag, lag);
      }
      // A worker that ends takes the oldest iteration that nobody was promised;
      // otherwise it waits, idle, for the schedule.
      p.run({d.index, w, d.at, now, d.late}, [&] {
        if (lateWaiting > 0) {
          --lateWaiting;
        } else {
          ++idle;
        }
      });
      lock.lock();
    }
  };

  uint64_t k = 0;
  for (; k < count; ++k) {
    const std::optional<nanoseconds> offset = schedule.StartOf(k);
    if (!offset) break;
    if (limit && *offset >= *limit) {
      outcome.TimeLimitReached = true;
      break;
    }
    const TimePoint at = begin + std::chrono::duration_cast<RunContext::Clock::duration>(*offset);
    if (!ctx.SleepUntil(at)) break;
    {
      std::lock_guard lock(p.mu);
      bool late = false;
      if (idle > 0) {
        --idle;
      } else if (p.threads.size() < maxWorkers && p.spawn([&worker, w = p.threads.size()] { worker(w); })) {
        // the new worker takes it
      } else if (p.threads.empty()) {
        outcome.Failure = noWorker();
        break;
      } else {
        late = true;
        ++lateWaiting;
        ctx.Counters.LateStarts.fetch_add(1, std::memory_order_relaxed);
      }
      queue.push_back({k, at, late});
    }
    p.wake.notify_one();
  }
  if (!ctx.Cancelled()) outcome.NotRun = count - k;
  {
    std::lock_guard lock(p.mu);
    closing = true;
    outcome.Workers = p.threads.size();
  }
  p.wake.notify_all();
  p.joinAll();
}

}  // namespace

LoadOutcome RunLoad(RunContext& ctx, const models::ForLoadConfig& load, uint64_t count,
                    const std::function<void(const LoadStart&)>& iteration) {
  LoadOutcome outcome;
  pool p(ctx, iteration);
  const TimePoint begin = ctx.now();
  p.noteEnd(begin);
  std::optional<nanoseconds> limit;
  if (load.MaxDurationSeconds > 0) limit = nanoseconds(std::llround(load.MaxDurationSeconds * 1e9));
  if (load.Mode == kLoadRate) {
    runRate(p, load, count, begin, limit, outcome);
  } else {
    std::optional<TimePoint> deadline;
    if (limit) deadline = begin + std::chrono::duration_cast<RunContext::Clock::duration>(*limit);
    runWorkers(p, load, count, deadline, outcome);
  }
  outcome.Started = p.started.load();
  if (load.Mode != kLoadRate && !ctx.Cancelled()) outcome.NotRun = count - std::min(count, outcome.Started);
  outcome.Late = p.late;
  outcome.LongestLag = p.longestLag;
  outcome.Elapsed = std::chrono::duration_cast<nanoseconds>(TimePoint(TimePoint::duration(p.lastEnd.load())) - begin);
  return outcome;
}

}  // namespace tulvar::controller
