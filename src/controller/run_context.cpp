#include "controller/run_context.h"

#include <utility>

namespace tulvar::controller {

RunContext::RunContext() : RunContext(configuration::Active()) {}

RunContext::RunContext(std::shared_ptr<const configuration::AppConfig> settings) : settings_(std::move(settings)) {
  if (!settings_) settings_ = std::make_shared<const configuration::AppConfig>();
}

bool RunContext::SleepFor(std::chrono::milliseconds d) {
  if (Cancelled()) return false;
  if (Sleep) {
    Sleep(d);
    return !Cancelled();
  }
  std::unique_lock lock(sleepMu_);
  sleepCv_.wait_for(lock, d, [this] { return Cancelled(); });
  return !Cancelled();
}

void RunContext::Cancel() {
  {
    // Taken so that a sleeper between its check and its wait cannot miss the wake-up.
    std::lock_guard lock(sleepMu_);
    cancelled_.store(true);
  }
  sleepCv_.notify_all();
}

}  // namespace tulvar::controller
