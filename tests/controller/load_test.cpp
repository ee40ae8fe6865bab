// Loops under load: the arrival schedule, a pool of workers against a server that
// counts what reaches it, and rate runs timed through the run's clock seam.
#include "controller/load.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/for.h"
#include "controller/http_server.h"
#include "controller/node.h"
#include "flow_fixture.h"
#include "json/json.h"
#include "utils/histogram.h"

namespace tulvar::controller {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing::Flow;
using Json = json::Value;

Json parse(const std::string& text) {
  Result<Json> v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// A loop over `values` whose measured EndPoint posts the value to url.
models::Builder loadFlow(const std::string& url, const std::string& values, const std::string& load,
                         bool measure = true) {
  return Flow()
      .Start("s", "")
      .Node("f", "ForNode",
            R"({"enabled": true, "mainList": "config.v", "lists": [{"key": "config.v", "values": )" + values +
                R"(}], "measureTimes": )" + (measure ? "true" : "false") + R"(, "load": )" + load + "}")
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Node("m", "EndPoint",
            json::Write(Json{{"method", "POST"}, {"url", url}, {"body", {{"mode", "text"}, {"text", "config.v"}}}})
                .value())
      .Chain({"s", "f", "ef", "e"})
      .Edge("m", "f")
      .Build();
}

std::string valuesList(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) list.push_back(std::to_string(i));
  return json::Write(list).value();
}

// ---- the schedule ----

TEST(RateSchedule, StartsFollowTheRateAndItsLinearStages) {
  struct Case {
    const char* name;
    double rate;
    std::vector<models::ForLoadStage> stages;
    std::vector<std::pair<uint64_t, int64_t>> startsUs;  // iteration -> start in µs; -1: none
    double target;
  };
  const Case cases[] = {
      {"constant", 10, {}, {{0, 0}, {1, 100'000}, {7, 700'000}, {1'000'000, 100'000'000'000}}, 10},
      // 0 -> 10/s over 2 s: 2.5 t^2 iterations by t, ten in all; then 10/s for 1 s.
      {"ramp then hold",
       0,
       {{2, 10}, {1, 10}},
       {{0, 0}, {1, 632'456}, {9, 1'897'367}, {10, 2'000'000}, {19, 2'900'000}, {20, -1}},
       20.0 / 3},
      // 20/s falling to 0 over 1 s: ten iterations, the last just before the end.
      {"ramp down", 20, {{1, 0}}, {{0, 0}, {5, 292'893}, {9, 683'772}, {10, -1}}, 10},
      {"nothing asked", 0, {{3, 0}}, {{0, -1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateSchedule schedule(c.rate, c.stages);
    for (const auto& [k, us] : c.startsUs) {
      std::optional<nanoseconds> start = schedule.StartOf(k);
      if (us < 0) {
        EXPECT_FALSE(start) << k;
        continue;
      }
      ASSERT_TRUE(start) << k;
      EXPECT_NEAR(static_cast<double>(start->count()) / 1000, static_cast<double>(us), 1.0) << k;
    }
    EXPECT_NEAR(schedule.TargetRate(), c.target, 1e-9);
  }
}

// ---- workers against a real server ----

// Counts what reaches it: the bodies, the connections (by the client's port) and how
// many requests it held at once. Each request waits until `together` requests have
// been in it at once (two seconds at most), so a pool that falls short shows.
class CountingServer {
 public:
  explicit CountingServer(int together) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_keep_alive_timeout(1);
    server_.set_keep_alive_max_count(100000);
    server_.Post("/count", [this, together](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++bodies_[req.body];
      ports_.insert(req.remote_port);
      peak_ = std::max(peak_, ++inFlight_);
      all_.notify_all();
      all_.wait_for(lock, 2s, [&] { return peak_ >= together; });
      --inFlight_;
      res.set_content("counted " + req.body, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~CountingServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/count"; }
  std::map<std::string, int> Bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  size_t Connections() const {
    std::lock_guard lock(mu_);
    return ports_.size();
  }
  int Peak() const {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, int> bodies_;
  std::set<int> ports_;
  std::condition_variable all_;
  int inFlight_ = 0;
  int peak_ = 0;
};

TEST(LoadWorkers, SixteenWorkersSendEveryValueOnceOverSixteenConnectionsAtOnce) {
  CountingServer server(16);
  models::Builder doc = loadFlow(server.Url(), valuesList(160), R"({"mode": "workers", "workers": 16})");
  RunContext ctx;
  Result<std::string> out = RunFlow(doc, ctx);
  ASSERT_TRUE(out) << out.error().message();

  const std::map<std::string, int> bodies = server.Bodies();
  ASSERT_EQ(bodies.size(), 160u);
  for (const auto& [body, times] : bodies) EXPECT_EQ(times, 1) << body;
  EXPECT_EQ(server.Peak(), 16);
  EXPECT_EQ(server.Connections(), 16u);
  EXPECT_EQ(ctx.Counters.IterationsDone.load(), 160);
  EXPECT_EQ(ctx.Counters.ActiveWorkers.load(), 0);

  // Every value has its record, in the order of the values whatever order they ended in.
  Json loop = parse(*out)["f"];
  ASSERT_EQ(loop["m"].size(), 160u);
  EXPECT_EQ(loop["m"]["42"]["RESULTADO"], "counted 42");
  const Json& summary = loop["RESUMEN_DE_CARGA"];
  EXPECT_EQ(summary["MODO"], "workers");
  EXPECT_EQ(summary["TRABAJADORES"], 16);
  EXPECT_TRUE(summary["TASA_OBJETIVO"].is_null());
  EXPECT_EQ(summary["ITERACIONES_INICIADAS"], 160);
  EXPECT_EQ(summary["ITERACIONES_NO_EJECUTADAS"], 0);
  EXPECT_EQ(summary["INICIOS_TARDIOS"], 0);
  EXPECT_GT(summary["TASA_LOGRADA"].get<double>(), 0);
  EXPECT_EQ(loop["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"]["CANTIDAD_DE_ITERACIONES_PRINCIPALES"], 160);
}

TEST(LoadWorkers, WithoutRecordsOnlyTheSummariesRemain) {
  CountingServer server(1);
  models::Builder doc =
      loadFlow(server.Url(), valuesList(50), R"({"mode": "workers", "workers": 4, "keepRecords": false})");
  Result<std::string> out = RunFlow(doc);
  ASSERT_TRUE(out) << out.error().message();
  Json loop = parse(*out)["f"];
  EXPECT_FALSE(loop.contains("m")) << *out;
  EXPECT_EQ(loop["RESUMEN_DE_CARGA"]["ITERACIONES_INICIADAS"], 50);
  EXPECT_EQ(loop["RESUMEN_DE_CARGA"]["LLAMADAS_FALLIDAS"], 0);
  EXPECT_EQ(loop["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"]["CANTIDAD_DE_ITERACIONES_PRINCIPALES"], 50);
  EXPECT_EQ(server.Bodies().size(), 50u);
}

// ---- rates through the clock seam ----

// A run whose clock moves only when the loop sleeps. Before and after each move the
// world settles: every iteration started so far has ended, unless the server is
// holding one (it holds value `stallValue` until the clock has moved `stall` past its
// arrival). The server notes the clock when each value arrives.
class RateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Route("/rate", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      const nanoseconds arrived = clock_;
      arrivals_.emplace_back(req.body, arrived);
      if (req.body == stallValue_) {
        holding_ = true;
        heldUntil_ = arrived + stall_;
        moved_.wait(lock, [&] { return clock_ >= heldUntil_; });
        holding_ = false;
      }
      res.set_content("ok " + req.body, "text/plain");
    });
    origin_ = std::chrono::steady_clock::now();
    ctx_.Now = [this] {
      std::lock_guard lock(mu_);
      return origin_ + clock_;
    };
    ctx_.Sleep = [this](milliseconds d) {
      ++sleeps_;
      settle();
      {
        std::lock_guard lock(mu_);
        clock_ += d;
      }
      moved_.notify_all();
      settle();
    };
  }

  // Every iteration handed out before this sleep has ended, or one is held.
  void settle() {
    const int64_t handedOut = sleeps_;  // one sleep before each iteration after the first
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit) {
      {
        std::lock_guard lock(mu_);
        const bool held = holding_ && clock_ < heldUntil_;  // released ones must end first
        if (held || (ctx_.Counters.IterationsDone.load() >= handedOut && ctx_.Counters.ActiveWorkers.load() == 0)) return;
      }
      std::this_thread::sleep_for(100us);
    }
    ADD_FAILURE() << "the loop did not settle";
  }

  Json runLoop(int values, const std::string& load) { return run(loadFlow(server_.Url("/rate"), valuesList(values), load)); }

  Json run(models::Builder doc) {
    Result<std::string> out = RunFlow(doc, ctx_);
    EXPECT_TRUE(out) << out.error().message();
    return out ? parse(*out)["f"] : Json();
  }

  // Arrival of each value, in ms of the run's clock.
  std::map<std::string, double> arrivalsMs() {
    std::lock_guard lock(mu_);
    std::map<std::string, double> out;
    for (const auto& [value, at] : arrivals_) out[value] = static_cast<double>(at.count()) / 1e6;
    return out;
  }

  testing::RecordingServer server_;
  RunContext ctx_;
  std::mutex mu_;
  std::condition_variable moved_;
  nanoseconds clock_{0};
  std::chrono::steady_clock::time_point origin_;
  int64_t sleeps_ = 0;
  std::vector<std::pair<std::string, nanoseconds>> arrivals_;
  std::string stallValue_ = "none";
  nanoseconds stall_{0};
  bool holding_ = false;
  nanoseconds heldUntil_{0};
};

TEST_F(RateTest, IterationsStartWhenTheyAreDue) {
  Json loop = runLoop(8, R"({"mode": "rate", "rate": 4, "maxWorkers": 8})");
  const std::map<std::string, double> arrived = arrivalsMs();
  ASSERT_EQ(arrived.size(), 8u);
  for (int k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(arrived.at(std::to_string(k)), 250.0 * k) << k;
  const Json& summary = loop["RESUMEN_DE_CARGA"];
  EXPECT_EQ(summary["MODO"], "rate");
  EXPECT_EQ(summary["TASA_OBJETIVO"], 4);
  EXPECT_EQ(summary["INICIOS_TARDIOS"], 0);
  EXPECT_EQ(summary["TRABAJADORES"], 1);  // each iteration ended before the next was due
  EXPECT_EQ(summary["ITERACIONES_NO_EJECUTADAS"], 0);
  EXPECT_EQ(loop["m"].size(), 8u);
}

TEST_F(RateTest, StagesRampTheRateAndTheirEndLeavesTheRestUnrun) {
  // 0 -> 10/s over 2 s: ten iterations, due at sqrt(k / 2.5) s (the clock seam sleeps
  // whole milliseconds, rounded up); the other five values are not run.
  Json loop = runLoop(15, R"({"mode": "rate", "stages": [{"durationSeconds": 2, "rate": 10}]})");
  const std::map<std::string, double> arrived = arrivalsMs();
  ASSERT_EQ(arrived.size(), 10u);
  const double expected[] = {0, 633, 895, 1096, 1265, 1415, 1550, 1674, 1789, 1898};
  for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(arrived.at(std::to_string(k)), expected[k]) << k;
  const Json& summary = loop["RESUMEN_DE_CARGA"];
  EXPECT_EQ(summary["TASA_OBJETIVO"], 5);
  EXPECT_EQ(summary["ITERACIONES_NO_EJECUTADAS"], 5);
  EXPECT_EQ(summary["MOTIVO_SIN_EJECUTAR"], "terminó el programa de tasas");
}

TEST_F(RateTest, TheTimeLimitStopsNewIterationsAndSaysHowManyWereLeft) {
  Json loop = runLoop(20, R"({"mode": "rate", "rate": 10, "maxDurationSeconds": 0.5})");
  EXPECT_EQ(arrivalsMs().size(), 5u);  // due at 0, 100, ..., 400 ms
  const Json& summary = loop["RESUMEN_DE_CARGA"];
  EXPECT_EQ(summary["ITERACIONES_INICIADAS"], 5);
  EXPECT_EQ(summary["ITERACIONES_NO_EJECUTADAS"], 15);
  EXPECT_EQ(summary["MOTIVO_SIN_EJECUTAR"], "se alcanzó el tiempo límite de 0.5 s");
  EXPECT_EQ(loop["m"].size(), 5u);
}

TEST_F(RateTest, AStallShowsFromTheScheduledStartButNotInTheCallAlone) {
  // One worker at 10/s; the server holds value 10 (due at 1 s) for one second, so the
  // nine iterations due meanwhile start late, all at 2 s.
  stallValue_ = "10";
  stall_ = 1s;
  Json loop = runLoop(100, R"({"mode": "rate", "rate": 10, "maxWorkers": 1})");
  const std::map<std::string, double> arrived = arrivalsMs();
  ASSERT_EQ(arrived.size(), 100u);
  EXPECT_DOUBLE_EQ(arrived.at("10"), 1000);
  for (int k = 11; k < 20; ++k) EXPECT_DOUBLE_EQ(arrived.at(std::to_string(k)), 2000) << k;
  EXPECT_DOUBLE_EQ(arrived.at("20"), 2000);
  EXPECT_DOUBLE_EQ(arrived.at("21"), 2100);

  const Json& summary = loop["RESUMEN_DE_CARGA"];
  EXPECT_EQ(summary["INICIOS_TARDIOS"], 9);
  EXPECT_EQ(summary["RETRASO_MAXIMO_DE_INICIO"], 900);
  EXPECT_EQ(summary["TRABAJADORES"], 1);
  // From the scheduled start: ten of a hundred at 100 to 1000 ms, the rest at 0.
  const Json& scheduled = summary["PERCENTILES_DESDE_EL_INICIO_PROGRAMADO"];
  EXPECT_EQ(scheduled["P50"], 0);
  EXPECT_NEAR(scheduled["P95"].get<double>(), 500, 2.5);
  EXPECT_NEAR(scheduled["P99"].get<double>(), 900, 4.5);
  // The call alone: one call of a second, beyond the 99th percentile.
  const Json& call = summary["PERCENTILES_SOLO_LLAMADA"];
  EXPECT_EQ(call["P50"], 0);
  EXPECT_EQ(call["P95"], 0);
  EXPECT_EQ(call["P99"], 0);
  EXPECT_EQ(loop["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"]["TIEMPO_MAXIMO_DE_RESPUESTA"], 1000);

  // Second by second: the stall's second starts one iteration and ends none; the
  // next one ends it and the nine late ones with the ten due then.
  std::shared_ptr<const LoadTimeline> timeline = ctx_.Load();
  ASSERT_TRUE(timeline);
  const std::vector<TimelineSecond> seconds = timeline->Seconds();
  ASSERT_EQ(seconds.size(), 10u);
  struct Expect {
    int64_t started, finished, requests, late;
  };
  const Expect expected[] = {{10, 10, 10, 0}, {1, 0, 0, 0}, {19, 20, 20, 9}, {10, 10, 10, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seconds[i].Second, static_cast<int64_t>(i));
    EXPECT_EQ(seconds[i].Started, expected[i].started);
    EXPECT_EQ(seconds[i].Finished, expected[i].finished);
    EXPECT_EQ(seconds[i].Requests, expected[i].requests);
    EXPECT_EQ(seconds[i].LateStarts, expected[i].late);
    EXPECT_EQ(seconds[i].ActiveWorkers, 1);
    EXPECT_FALSE(seconds[i].ChecksPassed);  // a loop without checks counts none
    EXPECT_FALSE(seconds[i].ChecksFailed);
  }
  // The stall's latencies land in the second that ended them: 1000 ms and 900 to 100.
  int64_t slow = 0;
  for (const auto& [bucket, count] : seconds[2].Latency) {
    if (utils::LatencyHistogram::LowestOf(bucket) >= 99'000) slow += count;  // 100 ms is inside its bucket
  }
  EXPECT_EQ(slow, 10);
}

TEST_F(RateTest, EachSecondCountsTheChecksOfTheAnswersThatCameInIt) {
  // Ten iterations a second over the values 0 to 29; the server answers "ok <value>".
  // The body's EndPoint checks that the answer has no 2, the measured one that it
  // came with 200 and has no 1. Second 0 answers 0-9, second 1 10-19, second 2 20-29.
  auto row = [](const char* target, const char* op, const char* value) {
    return Json{{"enabled", true}, {"target", target}, {"name", ""}, {"op", op}, {"value", value}};
  };
  auto endpoint = [&](Json checks) {
    return json::Write(Json{{"method", "POST"},
                            {"url", server_.Url("/rate")},
                            {"body", {{"mode", "text"}, {"text", "config.v"}}},
                            {"checks", std::move(checks)}})
        .value();
  };
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode",
                R"({"mainList": "config.v", "lists": [{"key": "config.v", "values": )" + valuesList(30) +
                    R"(}], "load": {"mode": "rate", "rate": 10, "maxWorkers": 1}})")
          .Node("b", "EndPoint", endpoint(Json::array({row("body", "notContains", "2")})))
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", endpoint(Json::array({row("status", "eq", "200"), row("body", "notContains", "1")})))
          .Chain({"s", "f", "b", "ef", "e"})
          .Edge("m", "f")
          .Build();
  run(std::move(doc));
  ASSERT_EQ(arrivalsMs().size(), 30u);  // 30 values, each sent by both EndPoints

  std::shared_ptr<const LoadTimeline> timeline = ctx_.Load();
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(timeline->HasChecks());
  const std::vector<TimelineSecond> seconds = timeline->Seconds();
  ASSERT_EQ(seconds.size(), 3u);
  struct Expect {
    int64_t passed, failed;
  };
  // Failed: body 2 and measured 1; body 12 and measured 10-19; body 20-29 and measured 21.
  const Expect expected[] = {{28, 2}, {19, 11}, {19, 11}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seconds[i].Requests, 10);  // the measured calls only
    EXPECT_EQ(seconds[i].ChecksPassed, expected[i].passed);
    EXPECT_EQ(seconds[i].ChecksFailed, expected[i].failed);
  }
  EXPECT_EQ(ctx_.Checks.Passed(), 28 + 19 + 19);
  EXPECT_EQ(ctx_.Checks.Failed(), 2 + 11 + 11);
}

}  // namespace
}  // namespace tulvar::controller
