// tulvar-run stopped from outside: SIGINT or SIGTERM cancels the run in progress, the
// error goes to standard error and the exit status is 130; a report asked for still
// records the run, as cancelled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "json/json.h"
#include "support/spawn.h"
#include "support/test_env.h"

namespace tulvar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Start, a loop whose one iteration waits a minute before its request, End.
constexpr const char* kWaitingFlow = R"({"id": "w", "nodes": [
  {"id": "s", "type": "Start", "config": {"payload": ""}},
  {"id": "f", "type": "ForNode", "config": {"enabled": true, "defaultValues": ["a"],
     "simulation": {"enabled": true, "minDelay": 60000, "maxDelay": 60000}}},
  {"id": "b", "type": "EndPoint", "config": {"method": "GET", "url": "http://127.0.0.1:9/"}},
  {"id": "ef", "type": "EndForNode"}, {"id": "e", "type": "End"}],
 "edges": [{"id": "1", "from": "s", "to": "f"}, {"id": "2", "from": "f", "to": "b"},
           {"id": "3", "from": "b", "to": "ef"}, {"id": "4", "from": "ef", "to": "e"}]})";

// Waits until the program's main thread blocks SIGINT and SIGTERM (read from
// /proc/PID/status), which it does as the run is being prepared: a signal sent before
// that ends the program the default way, and a slow start (a sanitized build on a busy
// machine takes half a second) must not make the test race it.
bool waitUntilStopSignalsBlocked(pid_t pid) {
  constexpr unsigned long long kBoth = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & kBoth) == kBoth) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(RunSignals, StopTheRunAndExitWith130) {
  const fs::path binary = fs::path(TULVAR_BINARY_DIR) / "tulvar-run";
  if (!fs::exists(binary)) GTEST_SKIP() << binary << " is not built (build the tulvar-run target)";
  testing::TempDir dir("tulvar-runsig");
  testing::writeFile(dir.path() / "flow.json", kWaitingFlow);

  struct Case {
    int sig;
    bool report;
  };
  for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, true}}) {
    const int sig = c.sig;
    SCOPED_TRACE(::strsignal(sig));
    const fs::path report = dir.path() / "report.json";
    fs::remove(report);
    const fs::path err = dir.path() / "stderr";
    const std::string file = (dir.path() / "flow.json").string();
    const std::vector<std::string> argv = c.report
                                              ? std::vector<std::string>{binary.string(), "--report", report.string(), file}
                                              : std::vector<std::string>{binary.string(), file};
    const pid_t pid = testing::SpawnWithFiles(argv, "/dev/null", "/dev/null", err.string());
    ASSERT_NE(pid, -1);

    ASSERT_TRUE(waitUntilStopSignalsBlocked(pid)) << "the run never got ready for a signal";
    std::this_thread::sleep_for(500ms);  // well into the minute's wait
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of exiting";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(testing::readFile(err), "ejecución cancelada\n");
    if (c.report) {
      Result<json::Value> written = json::Parse(testing::readFile(report));
      ASSERT_TRUE(written) << "no readable report";
      EXPECT_EQ((*written)["outcome"], "failed");
      EXPECT_EQ((*written)["error"], "ejecución cancelada");
    } else {
      EXPECT_FALSE(fs::exists(report));
    }
  }
}

}  // namespace
}  // namespace tulvar::app
