// Cancelling a run wherever it is (a silent server, a sleeping Python child, a delay,
// a long loop, many branches, a loop inside a branch), the counters a run keeps, and
// the settings snapshot a run takes at its start.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "configuration/configuration.h"
#include "controller/flow_fixture.h"
#include "controller/http_server.h"
#include "controller/node.h"
#include "controller/run_context.h"
#include "json/json.h"
#include "support/test_env.h"

namespace tulvar::controller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Flow;
using testing::RecordingServer;
using testing::SilentServer;

std::string endpoint(const std::string& url) {
  return json::Write(json::Value{{"method", "POST"}, {"url", url}}).value();
}

int threadCount() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Processes whose parent is this test program.
int childCount() {
  const std::string self = std::to_string(::getpid());
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) ++n;
  }
  return n;
}

class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "tmp");
    configuration::AppConfig config = configuration::DefaultConfig();
    config.ConfigPython.PathInterpret = "/usr/bin/python3";
    config.ConfigPython.PyRunner = std::string(TULVAR_SOURCE_DIR) + "/python/py_running.py";
    config.TimeOutBuilder = 60000;  // no request ends by its time limit during a test
    configuration::SetActive(config);
    echo_.Route("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    // The server starts its worker threads on its own time; count from when it has.
    for (int last = -1, now = threadCount(); now != last;) {
      std::this_thread::sleep_for(50ms);
      last = now;
      now = threadCount();
    }
  }
  void TearDown() override { configuration::SetActive(configuration::AppConfig{}); }

  // Runs doc on a thread of its own, waits until `started` holds, cancels, and checks
  // that the run ends in time with the cancel text and leaves nothing behind.
  void expectCancelled(models::Builder doc, const std::function<bool(const RunContext&)>& started) {
    const int threadsBefore = threadCount();
    RunContext ctx;
    Result<std::string> result = std::string();
    std::atomic<bool> done{false};
    std::thread runner([&] {
      result = RunFlow(doc, ctx);
      done = true;
    });
    const auto waitLimit = std::chrono::steady_clock::now() + 20s;
    while (!started(ctx) && !done && std::chrono::steady_clock::now() < waitLimit) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(done) << "the run ended before it could be cancelled";
    ASSERT_TRUE(started(ctx)) << "the run never got going";

    const auto cancelledAt = std::chrono::steady_clock::now();
    ctx.Cancel();
    while (!done && std::chrono::steady_clock::now() - cancelledAt < 10s) std::this_thread::sleep_for(1ms);
    const auto took = std::chrono::steady_clock::now() - cancelledAt;
    runner.join();
    // The limit is 200 ms; a loaded test machine gets a generous margin (bench/ has the figure).
    EXPECT_LT(took, 2s);
    RecordProperty("cancel_us", std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "ejecución cancelada");

    EXPECT_EQ(childCount(), 0);
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "tmp"));
    // Pool threads of the servers may come and go; none of the run's may stay.
    EXPECT_LE(threadCount(), threadsBefore);

    // The program keeps working: a plain run right after.
    models::Builder next = Flow()
                               .Start("s", "again")
                               .Node("p", "EndPoint", endpoint(echo_.Url("/echo")))
                               .Node("e", "End")
                               .Chain({"s", "p", "e"})
                               .Build();
    Result<std::string> again = RunFlow(next);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, "again");
  }

  testing::TempDir tmp_{"tulvar-cancel"};
  testing::ScopedEnv tmpdir_{"TMPDIR", (tmp_.path() / "tmp").string()};
  SilentServer silent_;
  RecordingServer echo_;
};

TEST_F(CancelTest, DuringARequestToAServerThatNeverAnswers) {
  models::Builder doc = Flow()
                            .Start("s", "")
                            .Node("p", "EndPoint", endpoint(silent_.Url()))
                            .Node("e", "End")
                            .Chain({"s", "p", "e"})
                            .Build();
  expectCancelled(std::move(doc), [](const RunContext& ctx) { return ctx.Counters.NodesDone >= 1; });
}

TEST_F(CancelTest, DuringAPythonNodeThatSleeps) {
  const std::string code = "import time\ndef main(p):\n    time.sleep(60)\n    return 1\n";
  models::Builder doc = Flow()
                            .Start("s", "{}")
                            .Node("w", "WritePython", json::Write(json::Value{{"code", code}}).value())
                            .Node("e", "End")
                            .Chain({"s", "w", "e"})
                            .Build();
  expectCancelled(std::move(doc), [](const RunContext&) { return childCount() > 0; });
}

TEST_F(CancelTest, DuringASimulatedDelay) {
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"enabled": true, "defaultValues": ["a"],
                                   "simulation": {"enabled": true, "minDelay": 60000, "maxDelay": 60000}})")
          .Node("b", "EndPoint", endpoint(echo_.Url("/echo")))
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Chain({"s", "f", "b", "ef", "e"})
          .Build();
  expectCancelled(std::move(doc), [](const RunContext& ctx) { return ctx.Counters.IterationsPlanned == 1; });
  EXPECT_EQ(echo_.CountWithBody(""), 0u);  // the delayed request was never sent
}

TEST_F(CancelTest, DuringALoopOfAHundredThousandIterations) {
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 100000}})")
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", endpoint(echo_.Url("/loop")))
          .Chain({"s", "f", "ef", "e"})
          .Edge("m", "f")
          .Build();
  expectCancelled(std::move(doc), [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 20; });
  EXPECT_LT(echo_.Count(), 100000u);
}

TEST_F(CancelTest, DuringFiftyParallelBranches) {
  Flow flow;
  flow.Start("s", "").Node("par", "Parallel").Node("ep", "EndParallel").Node("e", "End");
  flow.Chain({"s", "par"}).Chain({"ep", "e"});
  for (int i = 0; i < 50; ++i) {
    const std::string id = "b" + std::to_string(i);
    flow.Node(id, "EndPoint", endpoint(silent_.Url())).Chain({"par", id, "ep"});
  }
  const int before = threadCount();
  expectCancelled(flow.Build(), [before](const RunContext&) { return threadCount() >= before + 50; });
}

TEST_F(CancelTest, InsideALoopInsideABranch) {
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("par", "Parallel")
          .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 1000000000000}})")
          .Node("b", "EndPoint", endpoint(echo_.Url("/inner")))
          .Node("ef", "EndForNode")
          .Node("other", "EndPoint", endpoint(silent_.Url()))
          .Node("ep", "EndParallel")
          .Node("e", "End")
          .Chain({"s", "par", "f", "b", "ef", "ep", "e"})
          .Chain({"par", "other", "ep"})
          .Build();
  expectCancelled(std::move(doc), [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 10; });
}

// What a progress display reads, once the run is over: every iteration planned and
// done, every request made, those that failed told apart.
TEST_F(CancelTest, CountersAddUpAfterALoop) {
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 300}})")
          .Node("ok", "EndPoint", endpoint(echo_.Url("/echo")))
          .Node("bad", "EndPoint", endpoint("ftp://127.0.0.1/x"))  // refused before sending
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", endpoint(echo_.Url("/measured")))
          .Chain({"s", "f", "ok", "bad", "ef", "e"})
          .Edge("m", "f")
          .Build();
  RunContext ctx;
  Result<std::string> result = RunFlow(doc, ctx);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(ctx.Counters.IterationsPlanned.load(), 300);
  EXPECT_EQ(ctx.Counters.IterationsDone.load(), 300);
  EXPECT_EQ(ctx.Counters.RequestsSent.load(), 900);
  EXPECT_EQ(ctx.Counters.RequestsFailed.load(), 300);
  EXPECT_EQ(ctx.Counters.NodesDone.load(), 3);  // Start, ForNode, EndForNode; End ends the walk
}

// Settings saved while a run goes on do not reach it: its second request still has
// the time limit that was set when the run started.
TEST_F(CancelTest, ARunKeepsTheSettingsItStartedWith) {
  configuration::AppConfig config = *configuration::Active();
  config.TimeOutBuilder = 300;
  configuration::SetActive(config);
  echo_.RouteHeld("/hold");
  models::Builder doc = Flow()
                            .Start("s", "")
                            .Node("held", "EndPoint", endpoint(echo_.Url("/hold")))
                            .Node("slow", "EndPoint", endpoint(silent_.Url()))
                            .Node("e", "End")
                            .Chain({"s", "held", "slow", "e"})
                            .Build();
  Result<std::string> result = std::string();
  std::thread runner([&] { result = RunFlow(doc); });
  while (echo_.Count() == 0) std::this_thread::sleep_for(1ms);
  config.TimeOutBuilder = 60000;
  configuration::SetActive(config);
  echo_.ReleaseHeld();
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("time limit of 300 ms exceeded"), std::string::npos)
      << result.error().message();
}

}  // namespace
}  // namespace tulvar::controller
