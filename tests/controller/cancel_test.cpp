// Cancelling a run wherever it is (a silent server, a sleeping Python child, a delay,
// a long loop, many branches, a loop inside a branch), the counters a run keeps, and
// the settings snapshot a run takes at its start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "configuration/configuration.h"
#include "controller/cancel_cases.h"
#include "controller/flow_fixture.h"
#include "controller/http_server.h"
#include "controller/node.h"
#include "controller/python_server.h"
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

using testing::ChildCount;
using testing::PostEndpoint;
using testing::ThreadCount;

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
    for (int last = -1, now = ThreadCount(); now != last;) {
      std::this_thread::sleep_for(50ms);
      last = now;
      now = ThreadCount();
    }
  }
  void TearDown() override {
    configuration::SetActive(configuration::AppConfig{});
    StopPythonServers();
  }

  // Runs doc on a thread of its own, waits until `started` holds, cancels, and checks
  // that the run ends in time with the cancel text and leaves nothing behind.
  void expectCancelled(models::Builder doc, const std::function<bool(const RunContext&)>& started) {
    const int threadsBefore = ThreadCount();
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

    EXPECT_EQ(testing::SettledChildCount(), 0);
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "tmp"));
    // Pool threads of the servers may come and go; none of the run's may stay.
    EXPECT_LE(ThreadCount(), threadsBefore);

    // The program keeps working: a plain run right after.
    models::Builder next = Flow()
                               .Start("s", "again")
                               .Node("p", "EndPoint", PostEndpoint(echo_.Url("/echo")))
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
  expectCancelled(testing::SilentRequestFlow(silent_.Url()), [](const RunContext& ctx) { return ctx.Counters.NodesDone >= 1; });
}

TEST_F(CancelTest, DuringAPythonNodeThatSleeps) {
  expectCancelled(testing::SleepingPythonFlow(), [](const RunContext&) { return ChildCount() > 0; });
}

TEST_F(CancelTest, DuringALoopOfPythonNodes) {
  expectCancelled(testing::PythonLoopFlow(), [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 5; });
}

TEST_F(CancelTest, DuringASimulatedDelay) {
  expectCancelled(testing::DelayedRequestFlow(echo_.Url("/echo")),
                  [](const RunContext& ctx) { return ctx.Counters.IterationsPlanned == 1; });
  EXPECT_EQ(echo_.CountWithBody(""), 0u);  // the delayed request was never sent
}

TEST_F(CancelTest, DuringALoopOfAHundredThousandIterations) {
  expectCancelled(testing::LongLoopFlow(echo_.Url("/loop")),
                  [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 20; });
  EXPECT_LT(echo_.Count(), 100000u);
}

TEST_F(CancelTest, DuringALoadOfAThousandBusyWorkers) {
  expectCancelled(testing::BusyWorkersFlow(silent_.Url(), 1000),
                  [](const RunContext& ctx) { return ctx.Counters.ActiveWorkers >= 1000; });
}

TEST_F(CancelTest, DuringFiftyParallelBranches) {
  const int before = ThreadCount();
  expectCancelled(testing::ParallelBranchesFlow(silent_.Url()),
                  [before](const RunContext&) { return ThreadCount() >= before + 50; });
}

TEST_F(CancelTest, InsideALoopInsideABranch) {
  expectCancelled(testing::LoopInsideBranchFlow(echo_.Url("/inner"), silent_.Url()),
                  [](const RunContext& ctx) { return ctx.Counters.IterationsDone >= 10; });
}

// What a progress display reads, once the run is over: every iteration planned and
// done, every request made, those that failed told apart.
TEST_F(CancelTest, CountersAddUpAfterALoop) {
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 300}})")
          .Node("ok", "EndPoint", PostEndpoint(echo_.Url("/echo")))
          .Node("bad", "EndPoint", PostEndpoint("ftp://127.0.0.1/x"))  // refused before sending
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", PostEndpoint(echo_.Url("/measured")))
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
                            .Node("held", "EndPoint", PostEndpoint(echo_.Url("/hold")))
                            .Node("slow", "EndPoint", PostEndpoint(silent_.Url()))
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
