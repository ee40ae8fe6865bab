// What tulvar-run shows a person on standard error: the live progress line and the
// closing summary table.
#pragma once

#include <chrono>
#include <string>

#include "report/run_report.h"

namespace tulvar::report {

// "iterations 120/1000  85.2 req/s  failures 3  elapsed 1.4 s"
std::string ProgressLine(const RunRecorder::Progress& progress, std::chrono::nanoseconds elapsed);

// The outcome line, then one row per measured EndPoint: count, failures and the
// latency figures in milliseconds.
std::string SummaryTable(const RunReport& report);

}  // namespace tulvar::report
