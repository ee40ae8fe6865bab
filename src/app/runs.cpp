/*
 * Keeps this process's flow runs by key, guarded by one mutex. Begin adds an entry that holds a
 * fresh shared RunContext and returns a Lease. Destroying the Lease calls end, which moves the
 * context into the bounded finished_ list and wakes any wait in CancelAll. Cancel, Progress and
 * Checks look runs up by key and read their shared contexts, so a context stays usable after its
 * run has left runs_. CancelAll closes the registry and waits until runs_ is empty; Reopen opens
 * it again.
 */
#include "app/runs.h"

#include <utility>

#include "utils/histogram.h"

namespace tulvar::app {

Result<std::unique_ptr<RunRegistry::Lease>> RunRegistry::Begin(const std::string& key, const std::string& flowName) {
  // The key is checked and the context is built before the lock is taken, so the lock only covers
  // the closed_ test and the insertion.
  if (key.empty()) return Fail("la clave de la ejecución está vacía");
  auto ctx = std::make_shared<controller::RunContext>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("el programa se está cerrando");
    // emplace leaves an existing entry untouched when the key is taken, so the running flow keeps
    // its context and the fresh one is dropped.
    if (!runs_.emplace(key, Entry{flowName, ctx}).second) {
      return Fail("ya hay una ejecución en curso con la clave " + key);
    }
  }
  return std::make_unique<Lease>(*this, key, std::move(ctx));
}

std::string RunRegistry::NewKey() {
  std::lock_guard lock(mu_);
  // The ":" keeps these apart from the page's own keys (a tab id and a counter).
  return "run:" + std::to_string(++counter_);
}

bool RunRegistry::Cancel(const std::string& key) {
  // The context is copied out under the lock and cancelled after the lock is released; the
  // shared_ptr keeps it alive even if end erases the entry in between.
  std::shared_ptr<controller::RunContext> ctx;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(key);
    if (it == runs_.end()) return false;
    ctx = it->second.ctx;
  }
  ctx->Cancel();
  return true;
}

namespace {

// The loop under load of a run, for the live charts: workers busy and late starts
// now, and each second so far with the percentiles read from its latencies (and its
// checks, when the loop has any).
json::Value loadProgress(const controller::RunCounters& n, const controller::LoadTimeline& timeline) {
  json::Value load = json::Value::object();
  load["activeWorkers"] = static_cast<double>(n.ActiveWorkers.load());
  load["lateStarts"] = static_cast<double>(n.LateStarts.load());
  json::Value seconds = json::Value::array();
  for (const controller::TimelineSecond& s : timeline.Seconds()) {
    utils::LatencyHistogram histogram;
    for (const auto& [bucket, count] : s.Latency) histogram.Add(bucket, count);
    // An empty second reports 0 rather than reading a percentile of an empty histogram. Otherwise
    // the bucket midpoint is divided by 1000 for the Ms keys: a midpoint of 2500 gives 2.5.
    auto at = [&](int percent) {
      return histogram.Count() == 0 ? 0.0 : utils::LatencyHistogram::MidpointOf(histogram.PercentileIndex(percent)) / 1000;
    };
    json::Value second = json::Value::object();
    second["second"] = static_cast<double>(s.Second);
    second["started"] = static_cast<double>(s.Started);
    second["finished"] = static_cast<double>(s.Finished);
    second["requests"] = static_cast<double>(s.Requests);
    second["failures"] = static_cast<double>(s.Failures);
    second["activeWorkers"] = static_cast<double>(s.ActiveWorkers);
    second["lateStarts"] = static_cast<double>(s.LateStarts);
    // These keys are present only when the second carries check counts, so loops without checks
    // omit them.
    if (s.ChecksPassed) second["checksPassed"] = static_cast<double>(*s.ChecksPassed);
    if (s.ChecksFailed) second["checksFailed"] = static_cast<double>(*s.ChecksFailed);
    second["p50Ms"] = at(50);
    second["p95Ms"] = at(95);
    second["p99Ms"] = at(99);
    seconds.push_back(std::move(second));
  }
  load["seconds"] = std::move(seconds);
  return load;
}

}  // namespace

json::Value RunRegistry::Progress() const {
  json::Value list = json::Value::array();
  // The time is read once, before the lock, so every run's secondsElapsed is measured from the
  // same instant.
  const auto now = controller::RunContext::Clock::now();
  std::lock_guard lock(mu_);
  for (const auto& [key, entry] : runs_) {
    const controller::RunCounters& n = entry.ctx->Counters;
    const std::chrono::duration<double> elapsed = now - entry.ctx->Started;
    json::Value run = json::Value::object();
    run["key"] = key;
    run["name"] = entry.name;
    run["secondsElapsed"] = elapsed.count();
    run["nodesDone"] = static_cast<double>(n.NodesDone.load());
    run["iterationsDone"] = static_cast<double>(n.IterationsDone.load());
    run["iterationsPlanned"] = static_cast<double>(n.IterationsPlanned.load());
    run["requestsSent"] = static_cast<double>(n.RequestsSent.load());
    run["requestsFailed"] = static_cast<double>(n.RequestsFailed.load());
    run["cancelled"] = entry.ctx->Cancelled();
    if (entry.ctx->Checks.Any()) {
      run["checksPassed"] = static_cast<double>(entry.ctx->Checks.Passed());
      run["checksFailed"] = static_cast<double>(entry.ctx->Checks.Failed());
    }
    // "load" appears only for runs whose context has a load timeline.
    if (std::shared_ptr<const controller::LoadTimeline> timeline = entry.ctx->Load()) {
      run["load"] = loadProgress(n, *timeline);
    }
    list.push_back(std::move(run));
  }
  return list;
}

bool RunRegistry::CancelAll(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // closed_ is set under the same lock that Begin tests, so no run can register after this point
  // and still be missed by the loop below.
  closed_ = true;
  for (auto& [key, entry] : runs_) entry.ctx->Cancel();
  // wait_for releases mu_ while it waits and rechecks runs_ on each notify from end. It returns
  // the predicate's last value: with two runs where one never ends, the result is false after the
  // limit.
  return ended_.wait_for(lock, limit, [this] { return runs_.empty(); });
}

void RunRegistry::Reopen() {
  std::lock_guard lock(mu_);
  closed_ = false;
}

json::Value RunRegistry::Checks(const std::string& key) const {
  std::shared_ptr<controller::RunContext> ctx;
  {
    std::lock_guard lock(mu_);
    if (auto it = runs_.find(key); it != runs_.end()) {
      ctx = it->second.ctx;
    } else {
      // The whole list is scanned; end keeps at most one entry per key, so any match is the latest
      // run of that key.
      for (const auto& [done, kept] : finished_) {
        if (done == key) ctx = kept;
      }
    }
  }
  return ctx ? ctx->Checks.Json() : json::Value::array();
}

void RunRegistry::end(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(key);
    if (it != runs_.end()) {
      // A key that is reused after its run ended replaces its older kept entry. Trimming from the
      // front drops the oldest, so a ninth finished run evicts the first.
      std::erase_if(finished_, [&](const auto& kept) { return kept.first == key; });
      finished_.emplace_back(key, std::move(it->second.ctx));
      if (finished_.size() > kFinishedKept) finished_.pop_front();
      runs_.erase(it);
    }
  }
  // The notify happens outside the lock, and also for an unknown key, so a waiting CancelAll
  // simply rechecks runs_.
  ended_.notify_all();
}

RunRegistry& Runs() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static RunRegistry registry;
  return registry;
}

}  // namespace tulvar::app
