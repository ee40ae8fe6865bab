// How long a cancelled run takes to end: from the context's Cancel (what CancelRun
// and tulvar-run's signal handler call) to the return of RunFlow, for a run waiting
// on a server that never answers, a sleeping Python node, a simulated delay, a loop of
// 100,000 iterations, 50 parallel branches and a loop inside a branch. Each case runs
// several times; the median and the maximum are printed, and the bench fails when a
// maximum passes 200 ms.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "configuration/configuration.h"
#include "controller/cancel_cases.h"
#include "controller/http_server.h"
#include "controller/node.h"
#include "controller/run_context.h"
#include "json/json.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tulvar::controller::RunContext;

constexpr int kRuns = 7;
constexpr double kLimitMs = 200;

// Milliseconds from Cancel to the end of RunFlow, or a negative figure when the run
// ended before it could be cancelled or did not end with the cancel text.
double cancelOnce(const tulvar::models::Builder& flow, const std::function<bool(const RunContext&)>& started) {
  tulvar::models::Builder doc = flow;
  RunContext ctx;
  std::atomic<bool> done{false};
  Clock::time_point ended;
  bool cancelledText = false;
  std::thread runner([&] {
    tulvar::Result<std::string> result = tulvar::controller::RunFlow(doc, ctx);
    ended = Clock::now();
    cancelledText = !result && result.error().message() == tulvar::controller::kCancelledText;
    done = true;
  });
  const auto waitLimit = Clock::now() + 30s;
  while (!started(ctx) && !done && Clock::now() < waitLimit) std::this_thread::sleep_for(1ms);
  const Clock::time_point cancelledAt = Clock::now();
  ctx.Cancel();
  runner.join();
  if (!cancelledText) return -1;
  return std::chrono::duration<double, std::milli>(ended - cancelledAt).count();
}

struct Case {
  std::string name;
  tulvar::models::Builder flow;
  std::function<bool(const RunContext&)> started;
};

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "tulvar-bench-cancel-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  ::setenv("TMPDIR", dir.c_str(), 1);

  tulvar::configuration::AppConfig config = tulvar::configuration::DefaultConfig();
  config.ConfigPython.PathInterpret = "/usr/bin/python3";
  config.ConfigPython.PyRunner = std::string(TULVAR_SOURCE_DIR) + "/python/py_running.py";
  config.TimeOutBuilder = 60000;  // no request ends by its own time limit
  tulvar::configuration::SetActive(config);

  tulvar::testing::SilentServer silent;
  tulvar::testing::RecordingServer echo;
  echo.Route("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });

  using namespace tulvar::testing;
  std::vector<Case> cases;
  cases.push_back({"request to a server that never answers", SilentRequestFlow(silent.Url()),
                   [](const RunContext& ctx) { return ctx.Counters.NodesDone >= 1; }});
  cases.push_back({"Python node that sleeps", SleepingPythonFlow(), [](const RunContext&) { return ChildCount() > 0; }});
  cases.push_back({"simulated delay", DelayedRequestFlow(echo.Url("/echo")),
                   [](const RunContext& ctx) { return ctx.Counters.IterationsPlanned == 1; }});
  cases.push_back({"loop of 100,000 iterations", LongLoopFlow(echo.Url("/loop")),
                   [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 200; }});
  // Going once every branch has its thread.
  const int before = ThreadCount();
  cases.push_back({"50 parallel branches", ParallelBranchesFlow(silent.Url()),
                   [before](const RunContext&) { return ThreadCount() >= before + 50; }});
  cases.push_back({"loop inside a branch", LoopInsideBranchFlow(echo.Url("/inner"), silent.Url()),
                   [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 100; }});

  std::printf("time from Cancel to the end of RunFlow, %d runs each (limit %.0f ms):\n", kRuns, kLimitMs);
  bool pass = true;
  for (const Case& c : cases) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
      double ms = cancelOnce(c.flow, c.started);
      if (ms < 0) {
        std::fprintf(stderr, "bench_cancel: %s: the run did not end as cancelled\n", c.name.c_str());
        pass = false;
        break;
      }
      times.push_back(ms);
    }
    if (times.empty()) continue;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double max = times.back();
    pass = pass && max <= kLimitMs;
    std::printf("  %-40s median %7.2f ms, max %7.2f ms\n", c.name.c_str(), median, max);
  }
  tulvar::configuration::SetActive(tulvar::configuration::AppConfig{});
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("%s\n", pass ? "PASS" : "ABOVE LIMIT");
  return pass ? 0 : 1;
}
