// Threshold parsing and checking.
#include "report/threshold.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "utils/strings.h"

namespace tulvar::report {

namespace {

// Every metric ParseThreshold accepts; any other name is refused with kUsage, so valueOf and
// figure only meet these spellings when a threshold came through the parser.
constexpr std::array<std::string_view, 14> kMetrics = {"p50",   "p90",   "p95",    "p99",        "min",    "mean",
                                                       "max",   "count", "errors", "error_rate", "checks", "checks_failed",
                                                       "rps",   "late"};
// Two-character operators first, so "<=" is not read as "<" followed by "=".
constexpr std::array<std::string_view, 6> kOps = {"<=", ">=", "==", "!=", "<", ">"};

const char* kUsage = "expected [ENDPOINT:]METRIC OP NUMBER, METRIC one of p50 p90 p95 p99 min mean max (ms), count, "
                     "errors, error_rate, checks (the share that passed), checks_failed, or of a loop under load "
                     "([LOOP:]) rps and late";

// Figures of a whole loop under load rather than of its EndPoints.
bool isLoopMetric(const std::string& metric) { return metric == "rps" || metric == "late"; }

// True for everything but the three counting metrics, which have a figure even when nothing was
// timed; it only picks the wording of the message when valueOf finds nothing.
bool isLatency(const std::string& metric) { return metric != "count" && metric != "errors" && metric != "error_rate"; }

// count and errors always yield a figure, even zero; error_rate needs at least one request (3
// failures of 200 give 0.015); the latency figures need a non-empty histogram.
std::optional<double> valueOf(const std::string& metric, const EndpointReport& e) {
  if (metric == "count") return static_cast<double>(e.Count);
  if (metric == "errors") return static_cast<double>(e.Failures);
  if (metric == "error_rate") {
    if (e.Count == 0) return std::nullopt;
    return static_cast<double>(e.Failures) / static_cast<double>(e.Count);
  }
  // An absent or empty histogram returns nothing, so the caller reports the EndPoint as unmeasured
  // and breaks the threshold instead of comparing the stored latency fields.
  if (!e.Histogram.Buckets || e.Histogram.Buckets->empty()) return std::nullopt;  // nothing timed
  if (metric == "p50") return e.P50Ms;
  if (metric == "p90") return e.P90Ms;
  if (metric == "p95") return e.P95Ms;
  if (metric == "p99") return e.P99Ms;
  if (metric == "min") return e.MinMs;
  if (metric == "mean") return e.MeanMs;
  // Reached by max; any other text that got this far would read MaxMs too.
  return e.MaxMs;
}

// Any operator text not tested above compares with !=; ParseThreshold only stores the six of kOps.
// For example holds(240, "<", 250) is true and holds(250, "<", 250) is false.
bool holds(double value, const std::string& op, double limit) {
  if (op == "<") return value < limit;
  if (op == "<=") return value <= limit;
  if (op == ">") return value > limit;
  if (op == ">=") return value >= limit;
  if (op == "==") return value == limit;
  return value != limit;
}

// Counts print as whole numbers, rps with one decimal and "/s", ratios with four significant
// digits (0.0123456 gives 0.01235), and latencies in milliseconds with three decimals (12.5 gives
// "12.500 ms").
std::string figure(double value, const std::string& metric) {
  char buf[64];
  if (metric == "count" || metric == "errors" || metric == "checks_failed" || metric == "late") {
    std::snprintf(buf, sizeof buf, "%.0f", value);
  } else if (metric == "rps") {
    std::snprintf(buf, sizeof buf, "%.1f/s", value);
  } else if (metric == "error_rate" || metric == "checks") {
    std::snprintf(buf, sizeof buf, "%.4g", value);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f ms", value);
  }
  return buf;
}

// A threshold on checks: over the whole run, or over every check of the EndPoints it
// names wherever they ran (outside loops and in loops).
ThresholdOutcome checkChecks(const Threshold& t, const RunReport& report) {
  int64_t passed = 0, failed = 0;
  bool named = false;
  // Without an EndPoint the run's own totals are used as they stand.
  if (t.Endpoint.empty()) {
    passed = report.ChecksPassed;
    failed = report.ChecksFailed;
  } else {
    auto add = [&](const std::vector<CheckReport>& checks) {
      for (const CheckReport& c : checks) {
        // A check matches by its NodeName or its Node, so either a name or an id selects it, and
        // several matching nodes are summed together.
        if (t.Endpoint != c.NodeName && t.Endpoint != c.Node) continue;
        named = true;
        passed += c.Passed;
        failed += c.Failed;
      }
    };
    // Checks under Nodes and under Loops are both summed, so an EndPoint that ran inside and
    // outside loops contributes from each place.
    for (const NodeReport& node : report.Nodes) add(node.Checks);
    for (const LoopReport& loop : report.Loops) add(loop.Checks);
  }
  const std::string who = t.Endpoint.empty() ? "the run" : "EndPoint \"" + t.Endpoint + "\"";
  // Zero evaluations always breaks the threshold: a name that matched no check gets its own
  // message, while a matched EndPoint that never evaluated, or a run without checks, gets "no
  // check was evaluated".
  if (passed + failed == 0) {
    if (!t.Endpoint.empty() && !named) return {&t, false, "no EndPoint with checks named \"" + t.Endpoint + "\""};
    return {&t, false, who + ": no check was evaluated"};
  }
  // checks is the passed share, e.g. 99 passed and 1 failed give 0.99, which holds against
  // "checks>=0.99"; checks_failed is the plain count of failures. The zero test above keeps this
  // division from dividing by zero.
  const double value = t.Metric == "checks" ? static_cast<double>(passed) / static_cast<double>(passed + failed)
                                            : static_cast<double>(failed);
  const std::string detail = who + ": " + t.Metric + " " + figure(value, t.Metric) + " (" + std::to_string(passed) +
                             " passed, " + std::to_string(failed) + " failed)";
  return {&t, holds(value, t.Op, t.Limit), detail};
}

}  // namespace

bool IsChecksThreshold(const Threshold& t) { return t.Metric == "checks" || t.Metric == "checks_failed"; }

Result<Threshold> ParseThreshold(std::string_view text) {
  const std::string written(text);
  // Every error quotes the text exactly as given, before any trimming.
  auto bad = [&](const std::string& why) { return Fail("bad threshold \"" + written + "\": " + why); };
  Threshold t;
  t.Text = written;
  std::string_view rest = utils::TrimSpace(text);
  // The metric never holds a colon; a name may.
  if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits, so in "api:v2:p95<250" the EndPoint is "api:v2" and the rest is
    // "p95<250".
    t.Endpoint = std::string(utils::TrimSpace(rest.substr(0, colon)));
    if (t.Endpoint.empty()) return bad("the EndPoint name before \":\" is empty");
    rest = utils::TrimSpace(rest.substr(colon + 1));
  }
  // The earliest position of any operator wins, so the metric is whatever comes before the first
  // comparison sign.
  size_t opAt = std::string_view::npos;
  for (std::string_view op : kOps) {
    size_t at = rest.find(op);
    if (at != std::string_view::npos && at < opAt) {
      opAt = at;
      t.Op = std::string(op);
    }
    // An earlier "<" of "<=" at the same place keeps the longer operator (listed first).
  }
  if (opAt == std::string_view::npos) return bad(std::string("no comparison; ") + kUsage);
  // The metric is the trimmed text before the operator and must match a kMetrics entry exactly,
  // letter case included.
  t.Metric = std::string(utils::TrimSpace(rest.substr(0, opAt)));
  bool known = false;
  for (std::string_view m : kMetrics) known = known || m == t.Metric;
  if (!known) return bad("unknown metric \"" + t.Metric + "\"; " + kUsage);
  // The number is everything after the chosen operator, trimmed; in "p95 <= 250" that is "250".
  const std::string number(utils::TrimSpace(rest.substr(opAt + t.Op.size())));
  char* end = nullptr;
  // strtod is not called on an empty number, which the test below refuses.
  const double limit = number.empty() ? 0 : std::strtod(number.c_str(), &end);
  // The number must be consumed whole by strtod, be finite (so "1e999" is refused), and use only
  // digits, dot, sign and exponent letters, which refuses spellings strtod would otherwise take,
  // such as "0x10".
  if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(limit) ||
      number.find_first_not_of("0123456789.+-eE") != std::string::npos) {
    return bad("\"" + number + "\" is not a number");
  }
  t.Limit = limit;
  return t;
}

// Each threshold gets exactly one outcome, in input order. Each outcome's Rule points into
// thresholds, so the outcomes must not outlive that vector.
std::vector<ThresholdOutcome> CheckThresholds(const std::vector<Threshold>& thresholds, const RunReport& report) {
  std::vector<ThresholdOutcome> outcomes;
  for (const Threshold& t : thresholds) {
    // Thresholds on checks are settled by checkChecks and skip the per-loop scan below.
    if (IsChecksThreshold(t)) {
      outcomes.push_back(checkChecks(t, report));
      continue;
    }
    ThresholdOutcome outcome{&t, true, ""};
    // seen collects the figures that held and broken those that did not, each joined by "; "; a
    // single broken figure fails the whole threshold.
    std::string seen, broken;
    size_t checked = 0;
    for (const LoopReport& loop : report.Loops) {
      // rps and late are read from each loop itself; a loop without a Timeline is skipped as not
      // run under load, and a name matches the loop's Name or ID.
      if (isLoopMetric(t.Metric)) {
        if (!loop.Timeline) continue;
        if (!t.Endpoint.empty() && t.Endpoint != loop.Name && t.Endpoint != loop.ID) continue;
        ++checked;
        // rps compares AchievedRate; late compares the count of LateStarts.
        const double value = t.Metric == "rps" ? loop.AchievedRate : static_cast<double>(loop.LateStarts);
        const bool ok = holds(value, t.Op, t.Limit);
        std::string& into = ok ? seen : broken;
        into += std::string(into.empty() ? "" : "; ") + "loop \"" + (loop.Name.empty() ? loop.ID : loop.Name) +
                "\": " + t.Metric + " " + figure(value, t.Metric);
        continue;
      }
      // Other metrics are read per EndPoint of each loop, matched by Name or ID; with no name,
      // every EndPoint of every loop is compared.
      for (const EndpointReport& e : loop.Endpoints) {
        if (!t.Endpoint.empty() && t.Endpoint != e.Name && t.Endpoint != e.ID) continue;
        ++checked;
        const std::string who = "EndPoint \"" + (e.Name.empty() ? e.ID : e.Name) + "\" of loop \"" +
                                (loop.Name.empty() ? loop.ID : loop.Name) + "\"";
        std::optional<double> value = valueOf(t.Metric, e);
        std::string line;
        bool ok = false;
        // An EndPoint with no figure for the metric goes into broken, so "p95<250" fails when one
        // selected EndPoint never timed a request.
        if (!value) {
          line = who + ": no " + (isLatency(t.Metric) ? "timed " : "") + "request to measure";
        } else {
          line = who + ": " + t.Metric + " " + figure(*value, t.Metric);
          ok = holds(*value, t.Op, t.Limit);
        }
        std::string& into = ok ? seen : broken;
        into += (into.empty() ? "" : "; ") + line;
      }
    }
    // Nothing compared means broken, with a message that says whether the name matched nothing or
    // the run had no such loop or EndPoint at all.
    if (checked == 0 && isLoopMetric(t.Metric)) {
      broken = t.Endpoint.empty() ? "no loop under load in the run"
                                  : "no loop under load named \"" + t.Endpoint + "\"";
    } else if (checked == 0) {
      broken = t.Endpoint.empty() ? "no measured EndPoint in the run"
                                  : "no measured EndPoint named \"" + t.Endpoint + "\"";
    }
    outcome.Passed = broken.empty();
    // A passing outcome shows everything it compared; a failing one shows only what broke, e.g.
    // 180 and 300 against "p95<250" leave just the 300.000 ms line.
    outcome.Detail = outcome.Passed ? seen : broken;
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace tulvar::report
