// Checks on an EndPoint's answer: rows of target, operator and expected value, each
// with a readable name, evaluated on the status, headers, body and time of one call,
// and the tallies a run keeps of them (per EndPoint, per loop, per row).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

// One answer as checks see it.
struct Answer {
  long Status = 0;
  // Names as the server wrote them; nullptr when they were not collected.
  const std::vector<std::pair<std::string, std::string>>* Headers = nullptr;
  std::string_view Body;
  int64_t Millis = 0;  // the response time, whole milliseconds
};

// The outcome of one row on one answer. Actual and Message are set when it failed;
// a row that cannot be evaluated (a broken path, a bad expression) fails with a
// Message saying why and no Actual.
struct CheckResult {
  bool Passed = false;
  std::string Actual;
  std::string Message;
};

// One row, read once: its name built, its expected value, path and expression
// prepared, so that evaluating it on many answers does no parsing of its own.
class Check {
 public:
  explicit Check(const models::Check& row);
  ~Check();
  Check(Check&&) noexcept;
  Check& operator=(Check&&) noexcept;

  // "status == 200", "$.order.id exists", "header Content-Type contains json".
  const std::string& Name() const { return name_; }
  bool NeedsHeaders() const;
  bool NeedsJson() const;
  // body is the answer's body parsed as JSON (nullptr when it is not JSON), needed
  // only when NeedsJson().
  CheckResult Evaluate(const Answer& answer, const json::Value* body) const;

 private:
  struct prepared;
  std::string name_;
  std::unique_ptr<prepared> p_;
};

// The enabled rows of an EndPoint, in their order.
class CheckList {
 public:
  CheckList() = default;
  explicit CheckList(const std::vector<models::Check>& rows);

  bool Empty() const { return checks_.empty(); }
  size_t Size() const { return checks_.size(); }
  const Check& operator[](size_t i) const { return checks_[i]; }
  bool NeedsHeaders() const { return needsHeaders_; }
  // Every row on one answer, in order; the body is parsed at most once.
  std::vector<CheckResult> Evaluate(const Answer& answer) const;

 private:
  std::vector<Check> checks_;
  bool needsHeaders_ = false;
  bool needsJson_ = false;
};

// True when any row is enabled.
bool HasEnabledChecks(const std::vector<models::Check>& rows);

// The passes and failures of one row in one place, and the first failure seen.
// Safe from any number of threads at once.
class CheckCount {
 public:
  void Add(const CheckResult& result);
  int64_t Passed() const { return passed_.load(std::memory_order_relaxed); }
  int64_t Failed() const { return failed_.load(std::memory_order_relaxed); }
  // The first failure's actual value and message; nothing while none failed.
  std::optional<std::pair<std::string, std::string>> FirstFailure() const;

 private:
  std::atomic<int64_t> passed_{0};
  std::atomic<int64_t> failed_{0};
  mutable std::mutex mu_;
  bool first_ = false;
  std::string actual_;
  std::string message_;
};

// The checks of one run: per EndPoint and loop ("" outside loops), its prepared
// rows and their counts. Places are made on first use and live as long as the run;
// everything here is safe from any thread.
class CheckTallies {
 public:
  struct Place {
    std::string Node;
    std::string NodeName;
    std::string Loop;
    CheckList Checks;
    std::unique_ptr<CheckCount[]> Counts;  // one per row of Checks
  };

  // The place of node in loop, prepared from rows the first time; nullptr when no
  // row is enabled.
  Place* For(const models::Nodes& node, std::string_view loop, const std::vector<models::Check>& rows);
  // Counts one evaluation of row i of place.
  void Record(Place& place, size_t i, const CheckResult& result);

  bool Any() const;
  int64_t Passed() const { return passed_.load(std::memory_order_relaxed); }
  int64_t Failed() const { return failed_.load(std::memory_order_relaxed); }

  // [{"node", "nodeName", "loop", "name", "passed", "failed", "firstFailure": {"actual",
  // "message"}}], one entry per place and row: places in the order they were first
  // used, rows in their order; firstFailure only when some failed.
  json::Value Json() const;
  // Visits every place in the order they were first used.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    std::shared_lock lock(mu_);
    for (const auto& place : places_) fn(static_cast<const Place&>(*place));
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<Place>> places_;
  std::atomic<int64_t> passed_{0};
  std::atomic<int64_t> failed_{0};
};

// The outcome of row i of place as the page reads it: {"name", "passed"} and, when it
// failed, "actual" and "message" of its first failure.
json::Value OutcomeJson(const CheckTallies::Place& place, size_t i);

}  // namespace tulvar::controller
