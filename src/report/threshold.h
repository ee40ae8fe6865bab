// Pass/fail limits over the figures of measured EndPoints, written as on the command
// line of load-testing tools: "p95<250", "errors==0", "login:error_rate<0.01", and over
// the checks of the run or of one EndPoint: "checks>=0.99", "login:checks_failed==0".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "report/run_report.h"

namespace tulvar::report {

struct Threshold {
  std::string Text;      // as written, for messages
  std::string Endpoint;  // a name or id (of a loop for rps and late); empty: every one
  // p50 p90 p95 p99 min mean max (ms), count, errors, error_rate; checks (the share of
  // evaluations that passed), checks_failed (how many failed); of a loop: rps, late
  std::string Metric;
  std::string Op;        // < <= > >= == !=
  double Limit = 0;
};

// Reads one threshold; the error says what is wrong with it.
Result<Threshold> ParseThreshold(std::string_view text);

struct ThresholdOutcome {
  const Threshold* Rule = nullptr;
  bool Passed = true;
  std::string Detail;  // why it broke; what it saw when it held
};

// Whether the threshold is on checks: one of those decides a run with failed checks.
bool IsChecksThreshold(const Threshold& t);

// Checks every threshold against every measured EndPoint of every loop that it names.
// A threshold that names no measured EndPoint, or a latency of an EndPoint that sent
// nothing, is broken: a gate that checks nothing must not pass. So is a threshold on
// checks when no check was evaluated.
std::vector<ThresholdOutcome> CheckThresholds(const std::vector<Threshold>& thresholds, const RunReport& report);

}  // namespace tulvar::report
