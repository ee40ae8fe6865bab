// What the benchmarks that run whole programs share: a median, the flow of a bulk
// test (a ForNode over a range with one measured EndPoint) and running a program to
// its end with its wall and CPU time.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/spawn.h"

namespace tulvar::bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Start -> ForNode over 0..count-1 -> EndForNode -> End, with the EndPoint `endpoint`
// (its config as JSON) measured by the loop.
inline std::string BulkFlowJson(int count, const std::string& endpoint) {
  return R"({"name":"bench","nodes":[
 {"id":"s","type":"Start","config":{"payload":""}},
 {"id":"f","type":"ForNode","config":{"mainList":"config.i","measureTimes":true,
   "range":{"enabled":true,"start":0,"count":)" +
         std::to_string(count) + R"(}}},
 {"id":"ef","type":"EndForNode"},{"id":"e","type":"End"},
 {"id":"m","type":"EndPoint","config":)" +
         endpoint + R"(}],
 "edges":[{"id":"1","from":"s","to":"f"},{"id":"2","from":"f","to":"ef"},{"id":"3","from":"ef","to":"e"},
          {"id":"4","from":"m","to":"f"}]})";
}

struct Cost {
  double wall = -1;  // seconds; negative when the program failed
  double cpu = 0;    // user + system seconds of the child
};

// Runs a program to the end: standard input empty, standard output to `out`,
// standard error to /dev/null.
inline Cost RunToEnd(std::vector<std::string> argv, const std::string& out = "/dev/null") {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = testing::SpawnWithFiles(std::move(argv), "/dev/null", out, "/dev/null");
  int status = -1;
  rusage usage{};
  if (pid > 0) ::wait4(pid, &status, 0, &usage);
  Cost cost;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return cost;
  cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return cost;
}

}  // namespace tulvar::bench
