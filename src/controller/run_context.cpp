/*
 * Holds a run's shared state: settings with their resolved variables, a sorted set of undefined
 * variable names, a load timeline, and a cancel flag. Cancel wakes sleepers and pending HTTP
 * transfers. Sleeps go through the injected Sleep or Now hooks when either is set, and otherwise
 * through a condition variable that Cancel notifies.
 */
#include "controller/run_context.h"

#include <algorithm>
#include <utility>

#include "configuration/environments.h"
#include "controller/http_client.h"

namespace tulvar::controller {

RunContext::RunContext() : RunContext(configuration::Active()) {}

RunContext::RunContext(std::shared_ptr<const configuration::AppConfig> settings) : settings_(std::move(settings)) {
  // Null settings fall back to a default-constructed configuration, so settings_ is never null
  // after construction.
  if (!settings_) settings_ = std::make_shared<const configuration::AppConfig>();
  vars_ = std::make_shared<const utils::Variables>(
      configuration::ResolveVariables(*settings_, *configuration::ActiveEnvironments()));
}

void RunContext::SetVariables(utils::Variables vars) {
  vars_ = std::make_shared<const utils::Variables>(std::move(vars));
}

void RunContext::NoteUndefined(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::lock_guard lock(undefinedMu_);
  for (const std::string& name : names) {
    // Binary insertion keeps undefined_ sorted and free of duplicates: noting b, a, b yields [a,
    // b].
    auto at = std::lower_bound(undefined_.begin(), undefined_.end(), name);
    if (at == undefined_.end() || *at != name) undefined_.insert(at, name);
  }
}

std::vector<std::string> RunContext::UndefinedNames() const {
  std::lock_guard lock(undefinedMu_);
  return undefined_;
}

bool RunContext::SleepFor(std::chrono::milliseconds d) {
  if (Cancelled()) return false;
  // With an injected Sleep hook, a cancel is only noticed after the hook returns.
  if (Sleep) {
    Sleep(d);
    return !Cancelled();
  }
  std::unique_lock lock(sleepMu_);
  sleepCv_.wait_for(lock, d, [this] { return Cancelled(); });
  return !Cancelled();
}

void RunContext::SetLoad(std::shared_ptr<const LoadTimeline> timeline) {
  std::lock_guard lock(loadMu_);
  load_ = std::move(timeline);
}

std::shared_ptr<const LoadTimeline> RunContext::Load() const {
  std::lock_guard lock(loadMu_);
  return load_;
}

bool RunContext::SleepUntil(TimePoint t) {
  if (Cancelled()) return false;
  if (Sleep || Now) {
    const auto left = t - now();
    // A deadline already passed returns true without sleeping; a remainder of 1.2 ms rounds up to
    // 2 ms, so the wake never comes before t.
    if (left <= Clock::duration::zero()) return true;
    return SleepFor(std::chrono::ceil<std::chrono::milliseconds>(left));
  }
  std::unique_lock lock(sleepMu_);
  sleepCv_.wait_until(lock, t, [this] { return Cancelled(); });
  return !Cancelled();
}

void RunContext::Cancel() {
  {
    // Taken so that a sleeper between its check and its wait cannot miss the wake-up.
    std::lock_guard lock(sleepMu_);
    cancelled_.store(true);
  }
  sleepCv_.notify_all();
  http::WakeTransfers();  // requests that wait for an answer end now
}

}  // namespace tulvar::controller
