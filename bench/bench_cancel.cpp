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
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configuration/configuration.h"
#include "controller/flow_fixture.h"
#include "controller/http_server.h"
#include "controller/node.h"
#include "controller/run_context.h"
#include "json/json.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tulvar::controller::RunContext;
using tulvar::testing::Flow;

constexpr int kRuns = 7;
constexpr double kLimitMs = 200;

int threadCount() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// True while some process has this program as its parent.
bool hasChild() {
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) return true;
  }
  return false;
}

std::string endpoint(const std::string& url) {
  return tulvar::json::Write(tulvar::json::Value{{"method", "POST"}, {"url", url}}).value();
}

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

  std::vector<Case> cases;
  cases.push_back({"request to a server that never answers",
                   Flow()
                       .Start("s", "")
                       .Node("p", "EndPoint", endpoint(silent.Url()))
                       .Node("e", "End")
                       .Chain({"s", "p", "e"})
                       .Build(),
                   [](const RunContext& ctx) { return ctx.Counters.NodesDone >= 1; }});
  const std::string sleeper = "import time\ndef main(p):\n    time.sleep(60)\n    return 1\n";
  cases.push_back({"Python node that sleeps",
                   Flow()
                       .Start("s", "{}")
                       .Node("w", "WritePython", tulvar::json::Write(tulvar::json::Value{{"code", sleeper}}).value())
                       .Node("e", "End")
                       .Chain({"s", "w", "e"})
                       .Build(),
                   [](const RunContext&) { return hasChild(); }});
  cases.push_back({"simulated delay",
                   Flow()
                       .Start("s", "")
                       .Node("f", "ForNode", R"({"enabled": true, "defaultValues": ["a"],
                               "simulation": {"enabled": true, "minDelay": 60000, "maxDelay": 60000}})")
                       .Node("b", "EndPoint", endpoint(echo.Url("/echo")))
                       .Node("ef", "EndForNode")
                       .Node("e", "End")
                       .Chain({"s", "f", "b", "ef", "e"})
                       .Build(),
                   [](const RunContext& ctx) { return ctx.Counters.IterationsPlanned == 1; }});
  cases.push_back({"loop of 100,000 iterations",
                   Flow()
                       .Start("s", "")
                       .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 100000}})")
                       .Node("ef", "EndForNode")
                       .Node("e", "End")
                       .Node("m", "EndPoint", endpoint(echo.Url("/loop")))
                       .Chain({"s", "f", "ef", "e"})
                       .Edge("m", "f")
                       .Build(),
                   [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 200; }});
  {
    Flow flow;
    flow.Start("s", "").Node("par", "Parallel").Node("ep", "EndParallel").Node("e", "End");
    flow.Chain({"s", "par"}).Chain({"ep", "e"});
    for (int i = 0; i < 50; ++i) {
      const std::string id = "b" + std::to_string(i);
      flow.Node(id, "EndPoint", endpoint(silent.Url())).Chain({"par", id, "ep"});
    }
    // Going once every branch has its thread.
    const int before = threadCount();
    cases.push_back({"50 parallel branches", flow.Build(),
                     [before](const RunContext&) { return threadCount() >= before + 50; }});
  }
  cases.push_back(
      {"loop inside a branch",
       Flow()
           .Start("s", "")
           .Node("par", "Parallel")
           .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 1000000000000}})")
           .Node("b", "EndPoint", endpoint(echo.Url("/inner")))
           .Node("ef", "EndForNode")
           .Node("other", "EndPoint", endpoint(silent.Url()))
           .Node("ep", "EndParallel")
           .Node("e", "End")
           .Chain({"s", "par", "f", "b", "ef", "ep", "e"})
           .Chain({"par", "other", "ep"})
           .Build(),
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
