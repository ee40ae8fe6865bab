// What checks cost a bulk test: a ForNode of 2,000 iterations whose measured EndPoint
// carries five checks (status, a header, a JSON member, the body, the time), against
// the same loop without them, in alternating rounds against one local server. Fails
// when the median of the rounds' rate ratios is below 0.95. The calling thread's CPU
// time per request is printed too, as it hardly moves with the load of the machine.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "controller/flow_fixture.h"
#include "process_cost.h"
#include "controller/node.h"
#include "controller/run_context.h"
#include "json/json.h"
#include "models/builder.h"

namespace {

using Clock = std::chrono::steady_clock;
using tulvar::json::Value;

constexpr int kIterations = 2000;
constexpr int kRounds = 7;
constexpr double kRateTarget = 0.95;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Value check(const char* target, const char* name, const char* op, const char* value) {
  return {{"enabled", true}, {"target", target}, {"name", name}, {"op", op}, {"value", value}};
}

tulvar::models::Builder loopFlow(const std::string& url, bool withChecks) {
  Value endpoint = {{"method", "POST"}, {"url", url}, {"body", {{"mode", "json"}, {"json", "{\"i\": \"config.i\"}"}}}};
  if (withChecks) {
    endpoint["checks"] = Value::array({check("status", "", "eq", "200"),
                                       check("header", "content-type", "contains", "json"),
                                       check("json", "$.ok", "eq", "true"), check("body", "", "notContains", "error"),
                                       check("time", "", "lt", "1000")});
  }
  const Value forConfig = {{"enabled", true},
                           {"mainList", "config.i"},
                           {"measureTimes", true},
                           {"range", {{"enabled", true}, {"start", 0}, {"count", kIterations}}}};
  return tulvar::testing::Flow()
      .Start("s", "")
      .Node("f", "ForNode", tulvar::json::Write(forConfig).value())
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Node("m", "EndPoint", tulvar::json::Write(endpoint).value())
      .Chain({"s", "f", "ef", "e"})
      .Edge("m", "f")
      .Build();
}

// Runs the loop; false when the run failed or a check did not hold.
bool runLoop(const std::string& url, bool withChecks) {
  tulvar::models::Builder doc = loopFlow(url, withChecks);
  tulvar::controller::RunContext ctx;
  tulvar::Result<std::string> out = tulvar::controller::RunFlow(doc, ctx);
  if (!out) {
    std::fprintf(stderr, "bench_checks: run failed: %s\n", out.error().message().c_str());
    return false;
  }
  if (withChecks && (ctx.Checks.Passed() != 5 * kIterations || ctx.Checks.Failed() != 0)) {
    std::fprintf(stderr, "bench_checks: %lld checks failed\n", static_cast<long long>(ctx.Checks.Failed()));
    return false;
  }
  return true;
}

}  // namespace

int main() {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000000);
  server.Post("/hit", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"ok\":true,\"n\":" + std::to_string(req.body.size()) + "}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "bench_checks: cannot bind 127.0.0.1\n");
    return 1;
  }
  std::thread listener([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hit";

  int status = 0;
  if (!runLoop(url, false) || !runLoop(url, true)) status = 1;  // warm both sides
  std::vector<double> ratios, plainRates, checkedRates, plainCpu, checkedCpu;
  for (int round = 0; round < kRounds && status == 0; ++round) {
    double rate[2] = {0, 0};
    // Alternate the order so that neither side always runs on a warmer machine.
    for (int side = 0; side < 2 && status == 0; ++side) {
      const bool checked = (side == 0) == (round % 2 == 0);
      const double cpu0 = threadCpuSeconds();
      const auto t0 = Clock::now();
      if (!runLoop(url, checked)) status = 1;
      const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      rate[checked ? 1 : 0] = kIterations / seconds;
      (checked ? checkedRates : plainRates).push_back(kIterations / seconds);
      (checked ? checkedCpu : plainCpu).push_back((threadCpuSeconds() - cpu0) / kIterations * 1e6);
    }
    if (status == 0) ratios.push_back(rate[1] / rate[0]);
  }
  server.stop();
  listener.join();
  if (status != 0) return status;

  const double ratio = tulvar::bench::Median(ratios);
  std::printf("ForNode, %d iterations, measured EndPoint without checks: %.0f requests/s, %.1f us CPU per request\n",
              kIterations, tulvar::bench::Median(plainRates), tulvar::bench::Median(plainCpu));
  std::printf("the same with five checks:                             %.0f requests/s, %.1f us CPU per request\n",
              tulvar::bench::Median(checkedRates), tulvar::bench::Median(checkedCpu));
  std::printf("ratio with / without checks: %.3f (median of %d rounds' ratios; target at least %.2f)\n", ratio, kRounds,
              kRateTarget);
  return ratio >= kRateTarget ? 0 : 1;
}
