// Progress line and summary table.
#include "report/console.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tulvar::report {

std::string ProgressLine(const RunRecorder::Progress& p, std::chrono::nanoseconds elapsed) {
  const double s = std::chrono::duration<double>(elapsed).count();
  // Averages over the whole elapsed time; zero elapsed gives 0 instead of dividing by zero. For
  // example, 170 requests in 2.0 s gives 85.0 req/s.
  const double rate = s > 0 ? static_cast<double>(p.Requests) / s : 0;
  char buf[160];
  std::snprintf(buf, sizeof buf, "iterations %lld/%lld  %.1f req/s  failures %lld  elapsed %.1f s",
                static_cast<long long>(p.Done), static_cast<long long>(p.Planned), rate,
                static_cast<long long>(p.Failures), s);
  return buf;
}

std::string LoadLine(const std::vector<controller::TimelineSecond>& seconds) {
  if (seconds.empty()) return "";
  // The last second that has ended, unless the loop is still in its first.
  const controller::TimelineSecond& s = seconds.size() > 1 ? seconds[seconds.size() - 2] : seconds.back();
  LatencyHistogram histogram;
  // Rebuilds a histogram from that second's bucket counts so the percentile can be read from it.
  for (const auto& [bucket, count] : s.Latency) histogram.Add(bucket, count);
  // The midpoint of the bucket holding the 95th percentile, divided by 1000 to give the
  // milliseconds the line prints; a second with no requests shows 0.
  const double p95 = histogram.Count() > 0 ? LatencyHistogram::MidpointOf(histogram.PercentileIndex(95)) / 1000 : 0;
  char buf[200];
  std::snprintf(buf, sizeof buf, "  load %lld req/s  p95 %.1f ms  failures %lld/s", static_cast<long long>(s.Requests),
                p95, static_cast<long long>(s.Failures));
  std::string line = buf;
  // Present only for loops that have checks, so other loops never show this part.
  if (s.ChecksFailed) {
    std::snprintf(buf, sizeof buf, "  failed checks %lld/s", static_cast<long long>(*s.ChecksFailed));
    line += buf;
  }
  std::snprintf(buf, sizeof buf, "  workers %lld", static_cast<long long>(s.ActiveWorkers));
  return line + buf;
}

std::string SummaryTable(const RunReport& report) {
  char buf[512];
  // An unnamed flow is called "flow", and ": " plus the error follows only when there is one, as
  // in "checkout: failed in 1.250 s: timeout".
  std::snprintf(buf, sizeof buf, "%s: %s in %.3f s%s%s\n", report.Flow.empty() ? "flow" : report.Flow.c_str(),
                report.Outcome.c_str(), report.DurationMs / 1000, report.Error.empty() ? "" : ": ",
                report.Error.c_str());
  std::string out = buf;
  for (const LoopReport& loop : report.Loops) {
    // Only loops that carry a timeline get the achieved-rate line.
    if (!loop.Timeline) continue;
    std::snprintf(buf, sizeof buf, "loop %s: achieved %.1f iterations/s, late starts %lld\n",
                  (loop.Name.empty() ? loop.ID : loop.Name).c_str(), loop.AchievedRate,
                  static_cast<long long>(loop.LateStarts));
    out += buf;
  }
  std::vector<std::vector<std::string>> rows;
  for (const LoopReport& loop : report.Loops) {
    for (const EndpointReport& e : loop.Endpoints) {
      auto ms = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        return std::string(b);
      };
      // Loop and EndPoint each fall back to their id when unnamed; every figure is formatted to
      // two decimals.
      rows.push_back({(loop.Name.empty() ? loop.ID : loop.Name) + " / " + (e.Name.empty() ? e.ID : e.Name),
                      std::to_string(e.Count), std::to_string(e.Failures), ms(e.MinMs), ms(e.MeanMs), ms(e.P50Ms),
                      ms(e.P90Ms), ms(e.P95Ms), ms(e.P99Ms), ms(e.MaxMs)});
    }
  }
  // With no measured EndPoints, the table and its header are left out entirely.
  if (rows.empty()) return out;
  rows.insert(rows.begin(), {"loop / EndPoint", "count", "failed", "min ms", "mean ms", "p50 ms", "p90 ms", "p95 ms",
                             "p99 ms", "max ms"});
  // Each column is as wide as its widest cell, header included.
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      // Widths are maxima, so the padding is never negative. For example, "12" in a column 5 wide
      // becomes two separating spaces, three pad spaces, then "12".
      const std::string pad(widths[c] - row[c].size(), ' ');
      line += c == 0 ? row[c] + pad : "  " + pad + row[c];  // names left, figures right
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace tulvar::report
