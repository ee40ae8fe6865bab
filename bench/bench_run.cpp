// What --report and --junit cost a bulk test: tulvar-run runs a ForNode of 2,000
// iterations with one measured EndPoint against a local server, with and without
// both outputs, in alternating rounds; fails when the median of the rounds' ratios of
// the process's CPU time (with / without) is above 1.02. Wall time is printed too. The report is built after the loop, so the loop
// itself pays one histogram increment per call.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_cost.h"

namespace {

namespace fs = std::filesystem;
using tulvar::bench::Median;
using tulvar::bench::RunToEnd;

constexpr int kIterations = 2000;
constexpr int kRounds = 15;
constexpr double kLimit = 1.02;

}  // namespace

int main() {
  const std::string binary = std::string(TULVAR_BINARY_DIR) + "/tulvar-run";
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "bench_run: %s is not built\n", binary.c_str());
    return 1;
  }
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000000);
  server.Post("/hit", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\":true}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread listener([&] { server.listen_after_bind(); });

  std::string pattern = (fs::temp_directory_path() / "tulvar-bench-run-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
  const std::string flow = (dir / "flow.json").string();
  std::ofstream(flow) << tulvar::bench::BulkFlowJson(
      kIterations, R"({"method":"POST","url":"http://127.0.0.1:)" + std::to_string(port) +
                       R"(/hit","body":{"mode":"json","json":"{\"i\":\"config.i\"}"}})");

  const std::vector<std::string> plain = {binary, "--quiet", flow};
  const std::vector<std::string> outputs = {binary, "--quiet", "--report", (dir / "r.json").string(), "--junit",
                                            (dir / "j.xml").string(), flow};
  int code = 0;
  if (RunToEnd(plain).wall < 0 || RunToEnd(outputs).wall < 0) {  // warm-up, and a check that both run
    std::fprintf(stderr, "bench_run: tulvar-run failed\n");
    code = 1;
  }
  std::vector<double> wallWith, wallWithout, cpuWith, cpuWithout, cpuRatios, wallRatios;
  for (int round = 0; round < kRounds && code == 0; ++round) {
    tulvar::bench::Cost c[2];
    for (int side = 0; side < 2; ++side) {
      const bool withOutputs = (side == 0) == (round % 2 == 0);  // alternate which goes first
      c[withOutputs ? 0 : 1] = RunToEnd(withOutputs ? outputs : plain);
    }
    if (c[0].wall < 0 || c[1].wall < 0) {
      code = 1;
      break;
    }
    wallWith.push_back(c[0].wall);
    wallWithout.push_back(c[1].wall);
    cpuWith.push_back(c[0].cpu);
    cpuWithout.push_back(c[1].cpu);
    wallRatios.push_back(c[0].wall / c[1].wall);
    cpuRatios.push_back(c[0].cpu / c[1].cpu);
  }
  if (code == 0) {
    // The process's own CPU time is what the outputs add; wall time on a shared
    // machine moves with everyone else's load, so it is shown but not judged.
    const double ratio = Median(cpuRatios);
    std::printf("tulvar-run, ForNode of %d iterations, one measured EndPoint (medians of %d rounds):\n", kIterations,
                kRounds);
    std::printf("  without --report/--junit: %.3f s wall (%.0f requests/s), %.1f us CPU per request\n",
                Median(wallWithout), kIterations / Median(wallWithout), Median(cpuWithout) / kIterations * 1e6);
    std::printf("  with --report and --junit: %.3f s wall (%.0f requests/s), %.1f us CPU per request\n",
                Median(wallWith), kIterations / Median(wallWith), Median(cpuWith) / kIterations * 1e6);
    std::printf("  ratio with / without: CPU %.4f (limit %.2f), wall %.4f\n%s\n", ratio, kLimit, Median(wallRatios),
                ratio <= kLimit ? "PASS" : "ABOVE LIMIT");
    code = ratio <= kLimit ? 0 : 1;
  }
  server.stop();
  listener.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
