// What tulvar-run shows a person on standard error: the live progress line and the
// closing summary table.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "controller/timeline.h"

#include "report/run_report.h"

namespace tulvar::report {

// "iterations 120/1000  85.2 req/s  failures 3  elapsed 1.4 s"
std::string ProgressLine(const RunRecorder::Progress& progress, std::chrono::nanoseconds elapsed);

// What a loop under load did in its last whole second, to follow the progress line:
// "  load 1980 req/s  p95 12.3 ms  failures 0/s  workers 24"; empty before it starts.
// A loop with checks says its failed checks too: "... failures 0/s  failed checks 3/s  workers 24".
std::string LoadLine(const std::vector<controller::TimelineSecond>& seconds);

// The outcome line, a line per loop under load (achieved rate, late starts), then one
// row per measured EndPoint: count, failures and the
// latency figures in milliseconds.
std::string SummaryTable(const RunReport& report);

}  // namespace tulvar::report
