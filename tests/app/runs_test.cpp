// Runs under a key: listed while they go, cancelled by key, refused when the key is
// taken, and cancelled all together when the program shuts down.
#include "app/runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/app.h"
#include "configuration/configuration.h"
#include "controller/flow_fixture.h"
#include "controller/http_server.h"
#include "json/codec.h"
#include "json/json.h"

namespace tulvar::app {
namespace {

using namespace std::chrono_literals;
using testing::Flow;

class NoWindow final : public ShellContext {
 public:
  void Maximise() override {}
};

// A loop that would go on for ever, one measured request an iteration.
models::Builder endlessLoop(const std::string& url) {
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 1000000000000}})")
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", json::Write(json::Value{{"method", "GET"}, {"url", url}}).value())
          .Chain({"s", "f", "ef", "e"})
          .Edge("m", "f")
          .Build();
  doc.Name = "endless";
  return doc;
}

const json::Value* entry(const json::Value& progress, const std::string& key) {
  for (const json::Value& run : progress) {
    if (run.value("key", "") == key) return &run;
  }
  return nullptr;
}

double iterationsOf(const App& app, const std::string& key) {
  const json::Value progress = app.RunProgress();
  const json::Value* run = entry(progress, key);
  return run == nullptr ? -1 : (*run)["iterationsDone"].get<double>();
}

class RunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runs().Reopen();  // another test may have shut the App down
    configuration::SetActive(configuration::DefaultConfig());
  }
  void TearDown() override {
    Runs().Reopen();
    configuration::SetActive(configuration::AppConfig{});
  }

  // Starts the run on a thread and waits until its loop has done a few iterations.
  std::thread start(const std::string& key, Result<std::string>& result) {
    std::thread t([this, key, &result] { result = app_.RunFlowKeyed(key, endlessLoop(server_.Url("/n"))); });
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (iterationsOf(app_, key) < 5 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(2ms);
    if (iterationsOf(app_, key) < 5) {
      t.join();
      ADD_FAILURE() << "the run " << key << " never got going: " << (result ? *result : result.error().message());
      return std::thread([] {});
    }
    return t;
  }

  App app_;
  testing::RecordingServer server_;
};

TEST_F(RunsTest, AKeyedRunIsListedWhileItGoesAndEndsWhenCancelled) {
  Result<std::string> result = std::string();
  std::thread run = start("tab-1:1", result);

  const json::Value progress = app_.RunProgress();
  ASSERT_EQ(progress.size(), 1u) << json::Write(progress).value();
  const json::Value& listed = progress[0];
  EXPECT_EQ(listed["name"], "endless");
  EXPECT_EQ(listed["iterationsPlanned"], 1e12);
  EXPECT_GE(listed["requestsSent"].get<double>(), listed["iterationsDone"].get<double>());
  EXPECT_EQ(listed["requestsFailed"], 0.0);
  EXPECT_GE(listed["secondsElapsed"].get<double>(), 0.0);

  // The counts move on between two polls.
  const double first = iterationsOf(app_, "tab-1:1");
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (iterationsOf(app_, "tab-1:1") <= first && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GT(iterationsOf(app_, "tab-1:1"), first);

  // A key in use is refused, and the run under it goes on untouched.
  Result<std::string> twice = app_.RunFlowKeyed("tab-1:1", endlessLoop(server_.Url("/n")));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "ya hay una ejecución en curso con la clave tab-1:1");

  EXPECT_EQ(app_.CancelRun("tab-1:1"), true);
  run.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "ejecución cancelada");
  EXPECT_EQ(json::Write(app_.RunProgress()).value(), "[]");
  EXPECT_EQ(app_.CancelRun("tab-1:1"), false);  // over: nothing left to cancel

  // The key is free again, and a plain RunFlow works.
  models::Builder plain = Flow().Start("s", "fine").Node("e", "End").Chain({"s", "e"}).Build();
  Result<std::string> again = app_.RunFlowKeyed("tab-1:1", plain);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, "fine");
  EXPECT_EQ(app_.RunFlow(plain).value(), "fine");
}

TEST_F(RunsTest, CancellingOneRunLeavesTheOthers) {
  Result<std::string> a = std::string(), b = std::string();
  std::thread ta = start("a", a);
  std::thread tb = start("b", b);
  EXPECT_EQ(app_.CancelRun("a"), true);
  ta.join();
  EXPECT_EQ(a.error().message(), "ejecución cancelada");
  const double before = iterationsOf(app_, "b");
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(iterationsOf(app_, "b"), before);
  EXPECT_EQ(app_.CancelRun("b"), true);
  tb.join();
  EXPECT_FALSE(b);
}

TEST_F(RunsTest, ShuttingDownCancelsEveryRunAndRefusesNewOnes) {
  Result<std::string> a = std::string(), b = std::string();
  std::thread ta = start("a", a);
  std::thread tb = start("b", b);
  NoWindow window;
  app_.shutdown(window);  // returns once both runs are over
  EXPECT_EQ(json::Write(app_.RunProgress()).value(), "[]");
  ta.join();
  tb.join();
  EXPECT_EQ(a.error().message(), "ejecución cancelada");
  EXPECT_EQ(b.error().message(), "ejecución cancelada");
  Result<std::string> late = app_.RunFlowKeyed("c", endlessLoop(server_.Url("/n")));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "el programa se está cerrando");
}

TEST(RunRegistry, RefusesAnEmptyKeyAndNeverRepeatsItsOwn) {
  RunRegistry registry;
  EXPECT_FALSE(registry.Begin("", "x"));
  EXPECT_NE(registry.NewKey(), registry.NewKey());
}

}  // namespace
}  // namespace tulvar::app

namespace tulvar::app {
namespace {

json::Value statusCheck(const std::string& value) {
  return {{"enabled", true}, {"target", "status"}, {"name", ""}, {"op", "eq"}, {"value", value}};
}

// The counts of a run's checks: live in its progress entry while it goes, by key after
// it ended (the last few runs are kept), and [] for a key never seen.
TEST_F(RunsTest, ChecksAreCountedLiveAndKeptByKeyAfterTheRun) {
  server_.RouteHeld("/held");
  const json::Value a = {{"method", "GET"},
                         {"url", server_.Url("/n")},
                         {"checks", json::Value::array({statusCheck("200"), statusCheck("201")})}};
  const json::Value b = {{"method", "GET"}, {"url", server_.Url("/held")}};
  models::Builder doc = Flow()
                            .Start("s", "")
                            .Node("a", "EndPoint", json::Write(a).value())
                            .Node("b", "EndPoint", json::Write(b).value())
                            .Node("e", "End")
                            .Chain({"s", "a", "b", "e"})
                            .Build();
  doc.Find("a")->Name = "Login";
  Result<std::string> result = std::string();
  std::thread run([&] { result = app_.RunFlowKeyed("tab-2:1", doc); });

  json::Value listed;
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < limit) {
    const json::Value progress = app_.RunProgress();
    const json::Value* entry = progress.empty() ? nullptr : &progress[0];
    // Listed from the first request on; counted once its answer came.
    if (entry != nullptr && entry->value("checksFailed", 0.0) > 0) {
      listed = *entry;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(listed["checksPassed"], 1.0) << listed;
  EXPECT_EQ(listed["checksFailed"], 1.0) << listed;
  const json::Value during = app_.RunChecks("tab-2:1");
  server_.ReleaseHeld();
  run.join();
  ASSERT_TRUE(result) << result.error().message();

  const json::Value want = json::Parse(R"([
      {"node": "a", "nodeName": "Login", "loop": "", "name": "status == 200", "passed": 1, "failed": 0},
      {"node": "a", "nodeName": "Login", "loop": "", "name": "status == 201", "passed": 0, "failed": 1,
       "firstFailure": {"actual": "200", "message": "expected 201, got 200"}}])")
                               .value();
  EXPECT_EQ(during, want);
  EXPECT_EQ(app_.RunChecks("tab-2:1"), want);
  EXPECT_EQ(app_.RunChecks("never"), json::Value::array());

  // A run without checks lists no counts and has none to give.
  models::Builder plain = Flow().Start("s", "fine").Node("e", "End").Chain({"s", "e"}).Build();
  ASSERT_TRUE(app_.RunFlowKeyed("tab-2:2", plain));
  EXPECT_EQ(app_.RunChecks("tab-2:2"), json::Value::array());
  // The same key run again gives that run's counts.
  ASSERT_TRUE(app_.RunFlowKeyed("tab-2:1", plain));
  EXPECT_EQ(app_.RunChecks("tab-2:1"), json::Value::array());
}

// The API client's send: one outcome per enabled row, beside the answer, which is the
// same as without checks; none at all without enabled rows.
TEST_F(RunsTest, RunEndpointAnswersWithTheOutcomeOfEachRow) {
  models::Nodes node;
  node.ID = "req";
  node.Type = "EndPoint";
  json::Value off = statusCheck("500");
  off["enabled"] = false;
  node.Config = {{"method", "GET"},
                 {"url", server_.Url("/n")},
                 {"checks", json::Value::array({statusCheck("200"), off, statusCheck("404")})}};
  json::Value answer = app_.RunEndpoint(node);
  EXPECT_EQ(answer["data"], "ok");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["checks"], json::Parse(R"([{"name": "status == 200", "passed": true},
      {"name": "status == 404", "passed": false, "actual": "200", "message": "expected 404, got 200"}])")
                                  .value());

  node.Config["checks"] = json::Value::array({off});
  answer = app_.RunEndpoint(node);
  EXPECT_EQ(answer["data"], "ok");
  EXPECT_FALSE(answer.contains("checks"));
}

}  // namespace
}  // namespace tulvar::app
