// The per-second timeline of a loop under load.
#include "controller/timeline.h"

#include <algorithm>

#include "utils/histogram.h"

namespace tulvar::controller {

TimelineSecond& LoadTimeline::at(TimePoint t) {
  const int64_t second =
      t <= begin_ ? 0 : std::chrono::duration_cast<std::chrono::seconds>(t - begin_).count();
  while (static_cast<int64_t>(seconds_.size()) <= second) {
    seconds_.emplace_back();
    TimelineSecond& added = seconds_.back();
    added.Second = static_cast<int64_t>(seconds_.size()) - 1;
    if (checks_) added.ChecksPassed = added.ChecksFailed = 0;
  }
  return seconds_[static_cast<size_t>(second)];
}

void LoadTimeline::Started(TimePoint t, bool late, int64_t active) {
  std::lock_guard lock(mu_);
  TimelineSecond& s = at(t);
  ++s.Started;
  if (late) ++s.LateStarts;
  // Keeps the highest worker count reported during this second, not the last one.
  s.ActiveWorkers = std::max(s.ActiveWorkers, active);
}

void LoadTimeline::Finished(TimePoint t, int64_t active) {
  std::lock_guard lock(mu_);
  TimelineSecond& s = at(t);
  ++s.Finished;
  s.ActiveWorkers = std::max(s.ActiveWorkers, active);
}

void LoadTimeline::Request(TimePoint t, std::chrono::nanoseconds latency, bool failed, int64_t checksPassed,
                           int64_t checksFailed) {
  // The bucket is worked out before taking the lock, from the latency in whole microseconds.
  const size_t bucket = utils::LatencyHistogram::IndexOf(latency.count() / 1000);
  std::lock_guard lock(mu_);
  TimelineSecond& s = at(t);
  ++s.Requests;
  if (failed) ++s.Failures;
  ++s.Latency[bucket];
  addChecks(s, checksPassed, checksFailed);
}

void LoadTimeline::Checked(TimePoint t, int64_t passed, int64_t failed) {
  // Returning early keeps a call with nothing to count from adding empty seconds to the timeline.
  if (passed == 0 && failed == 0) return;
  std::lock_guard lock(mu_);
  addChecks(at(t), passed, failed);
}

void LoadTimeline::addChecks(TimelineSecond& s, int64_t passed, int64_t failed) const {
  // A loop without checks has no rows to count: its seconds stay without the members.
  if (!checks_) return;
  *s.ChecksPassed += passed;
  *s.ChecksFailed += failed;
}

std::vector<TimelineSecond> LoadTimeline::Seconds() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so readers get a consistent snapshot while workers keep
  // filling it.
  return seconds_;
}

}  // namespace tulvar::controller
