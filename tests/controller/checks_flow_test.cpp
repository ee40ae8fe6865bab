// Checks in flows: evaluated wherever an EndPoint runs (the main walk, Parallel
// branches, loop bodies, measured EndPoints), counted per run, and failing the node
// only when it asks to stop on a failed check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "controller/http_server.h"
#include "controller/node.h"
#include "controller/run_context.h"
#include "flow_fixture.h"
#include "json/json.h"

namespace tulvar::controller {
namespace {

using testing::Flow;
using testing::RecordingServer;
using Json = json::Value;

const Json kPassing = {{"enabled", true}, {"target", "status"}, {"name", ""}, {"op", "eq"}, {"value", "200"}};
const Json kFailing = {{"enabled", true}, {"target", "json"}, {"name", "$.id"}, {"op", "gt"}, {"value", "100"}};
const Json kDisabled = {{"enabled", false}, {"target", "body"}, {"name", ""}, {"op", "isEmpty"}, {"value", ""}};

std::string endpoint(const std::string& url, Json checks = nullptr, bool stop = false, const std::string& body = "") {
  Json config = {{"method", "POST"}, {"url", url}};
  if (!body.empty()) config["body"] = {{"mode", "text"}, {"text", body}};
  if (!checks.is_null()) config["checks"] = std::move(checks);
  if (stop) config["stopOnCheckFailure"] = true;
  return json::Write(config).value();
}

class ChecksFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // {"id": N} for the number in the request's body, status 500 when it is a multiple of 100.
    server_.Route("/item", [](const httplib::Request& req, httplib::Response& res) {
      const long n = std::atol(req.body.c_str());
      if (n % 100 == 0) res.status = 500;
      res.set_content("{\"id\":" + std::to_string(n) + "}", "application/json");
    });
  }
  std::string url() const { return server_.Url("/item"); }

  RecordingServer server_;
};

// Start -> a -> b -> End, where a's checks are `checks`; b sends what a answered.
models::Builder chain(const std::string& url, Json checks, bool stop) {
  return Flow()
      .Start("s", "7")
      .Node("a", "EndPoint", endpoint(url, std::move(checks), stop))
      .Node("b", "EndPoint", endpoint(url))
      .Node("e", "End")
      .Chain({"s", "a", "b", "e"})
      .Build();
}

TEST_F(ChecksFlowTest, PassingAndFailingChecksLeaveTheRunAsItWas) {
  models::Builder bare = chain(url(), nullptr, false);
  Result<std::string> expected = RunFlow(bare);
  ASSERT_TRUE(expected) << expected.error().message();

  for (const Json& checks : {Json::array({kPassing}), Json::array({kPassing, kFailing, kDisabled})}) {
    SCOPED_TRACE(checks.dump());
    server_.Clear();
    models::Builder doc = chain(url(), checks, false);
    RunContext ctx;
    Result<std::string> out = RunFlow(doc, ctx);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, *expected);
    EXPECT_EQ(doc.Find("a")->Response, bare.Find("a")->Response);
    EXPECT_EQ(server_.Count(), 2u);  // both nodes ran
    EXPECT_EQ(ctx.Checks.Passed(), 1);
    EXPECT_EQ(ctx.Checks.Failed(), checks.size() == 1 ? 0 : 1);
  }
}

TEST_F(ChecksFlowTest, StoppingOnAFailedCheckFailsTheNodeWithTheChecksName) {
  const std::string want = "check \"$.id > 100\" failed: expected > 100, got 7";

  // The main walk: b never runs.
  models::Builder doc = chain(url(), Json::array({kPassing, kFailing}), true);
  Result<std::string> out = RunFlow(doc);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), want);
  EXPECT_EQ(server_.Count(), 1u);

  // With every check passing, the same option changes nothing.
  server_.Clear();
  doc = chain(url(), Json::array({kPassing}), true);
  EXPECT_TRUE(RunFlow(doc));
  EXPECT_EQ(server_.Count(), 2u);

  // A Parallel branch: the block fails after every branch ran, naming the check.
  server_.Clear();
  models::Builder parallel = Flow()
                                 .Start("s", "7")
                                 .Node("p", "Parallel", "{}")
                                 .Node("x", "EndPoint", endpoint(url(), Json::array({kFailing}), true))
                                 .Node("y", "EndPoint", endpoint(url()))
                                 .Node("ep", "EndParallel")
                                 .Node("e", "End")
                                 .Chain({"s", "p", "x", "ep", "e"})
                                 .Chain({"p", "y", "ep"})
                                 .Build();
  out = RunFlow(parallel);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message().find(want), std::string::npos) << out.error().message();
  EXPECT_EQ(server_.Count(), 2u);

  // A loop body: the iteration fails and is recorded; the loop goes on.
  server_.Clear();
  models::Builder loop =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"lists": [{"key": "config.v", "values": ["7", "250"]}], "mainList": "config.v"})")
          .Node("b", "EndPoint", endpoint(url(), Json::array({kFailing}), true, "config.v"))
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Chain({"s", "f", "b", "ef", "e"})
          .Build();
  RunContext ctx;
  out = RunFlow(loop, ctx);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(json::Parse(*out).value(), (Json{{"f", {{"ITERACIONES", {{"7", {{"error", want}}}}}}}}));
  EXPECT_EQ(server_.Count(), 2u);
  json::Value tallies = ctx.Checks.Json();
  ASSERT_EQ(tallies.size(), 1u);
  EXPECT_EQ(tallies[0]["loop"], "f");
  EXPECT_EQ(tallies[0]["passed"], 1.0);
  EXPECT_EQ(tallies[0]["failed"], 1.0);
}

// A bulk loop against a server that fails one call in a hundred: every evaluation is
// counted, per row, under the loop, also when sixteen workers send at once; the loop's
// result is the one it gives without checks.
TEST_F(ChecksFlowTest, ALoopOfAThousandIterationsCountsEveryCheck) {
  for (const std::string load : {"", R"(, "load": {"mode": "workers", "workers": 16})"}) {
    SCOPED_TRACE(load.empty() ? "one at a time" : "16 workers");
    auto flow = [&](Json checks) {
      return Flow()
          .Start("s", "")
          .Node("f", "ForNode",
                R"({"range": {"enabled": true, "start": 1, "count": 1000}, "mainList": "config.n")" + load + "}")
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", endpoint(url(), std::move(checks), false, "config.n"))
          .Chain({"s", "f", "ef", "e"})
          .Edge("m", "f")
          .Build();
    };
    models::Builder bare = flow(nullptr);
    Result<std::string> expected = RunFlow(bare);
    ASSERT_TRUE(expected) << expected.error().message();

    const Json id = {{"enabled", true}, {"target", "json"}, {"name", "id"}, {"op", "exists"}, {"value", ""}};
    models::Builder doc = flow(Json::array({kPassing, id}));
    RunContext ctx;
    Result<std::string> out = RunFlow(doc, ctx);
    ASSERT_TRUE(out) << out.error().message();
    // Under load the summary states the rate reached, which differs from run to run.
    if (load.empty()) {
      EXPECT_EQ(*out, *expected);
    }

    json::Value tallies = ctx.Checks.Json();
    ASSERT_EQ(tallies.size(), 2u);
    EXPECT_EQ(tallies[0], json::Parse(R"({"node": "m", "nodeName": "m", "loop": "f", "name": "status == 200",
        "passed": 990, "failed": 10, "firstFailure": {"actual": "500", "message": "expected 200, got 500"}})")
                              .value());
    EXPECT_EQ(tallies[1]["name"], "$.id exists");
    EXPECT_EQ(tallies[1]["passed"], 1000.0);
    EXPECT_EQ(tallies[1]["failed"], 0.0);
    EXPECT_FALSE(tallies[1].contains("firstFailure"));
    EXPECT_EQ(ctx.Checks.Passed(), 1990);
    EXPECT_EQ(ctx.Checks.Failed(), 10);

    // Under load the seconds of the timeline hold every evaluation as well.
    if (load.empty()) continue;
    std::shared_ptr<const LoadTimeline> timeline = ctx.Load();
    ASSERT_TRUE(timeline);
    int64_t passed = 0, failed = 0;
    for (const TimelineSecond& second : timeline->Seconds()) {
      ASSERT_TRUE(second.ChecksPassed && second.ChecksFailed) << "second " << second.Second;
      passed += *second.ChecksPassed;
      failed += *second.ChecksFailed;
    }
    EXPECT_EQ(passed, 1990);
    EXPECT_EQ(failed, 10);
  }
}

// A request that brings no answer fails every row; the node's own error stays its error.
TEST_F(ChecksFlowTest, NoAnswerFailsEveryCheck) {
  models::Builder doc = Flow()
                            .Start("s", "")
                            .Node("a", "EndPoint", endpoint("http://127.0.0.1:1/none", Json::array({kPassing}), true))
                            .Node("e", "End")
                            .Chain({"s", "a", "e"})
                            .Build();
  RunContext ctx;
  Result<std::string> out = RunFlow(doc, ctx);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message().rfind("Post \"http://127.0.0.1:1/none\": ", 0), 0u) << out.error().message();
  json::Value tallies = ctx.Checks.Json();
  ASSERT_EQ(tallies.size(), 1u);
  EXPECT_EQ(tallies[0]["failed"], 1.0);
  EXPECT_EQ(tallies[0]["firstFailure"]["message"], "no answer: " + out.error().message());
}

}  // namespace
}  // namespace tulvar::controller
