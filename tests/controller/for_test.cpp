// Loop blocks and the iteration controller: iteration values, placeholders in request
// bodies, the result object, timing through a clock seam, simulated delays, the block
// walks, and whole flows against a real server on 127.0.0.1.
#include "controller/for.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "configuration/configuration.h"
#include "controller/http_server.h"
#include "controller/node.h"
#include "flow_fixture.h"
#include "json/json.h"
#include "support/ports.h"
#include "utils/node_typed.h"

namespace tulvar::controller {
namespace {

using namespace std::chrono_literals;
using testing::Flow;
using testing::RecordingServer;
using Json = json::Value;

// Parses JSON text for the tests; on failure it records a non-fatal failure showing the text and
// returns a null value, so later comparisons fail visibly instead of the test stopping here.
Json parse(const std::string& text) {
  Result<Json> v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// Writes a value with the library's writer, the same writer whose compact, key-sorted text the
// loop results are compared against; on failure it records a failure and returns an empty string.
std::string write(const Json& v) {
  Result<std::string> text = json::Write(v);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// Decodes a loop config through ForController::CreateFor, the same path a ForNode's config takes,
// so each case sees the config after that decoding; a config that does not decode is a recorded
// failure and yields a default ForConfig.
models::ForConfig forConfig(const std::string& text) {
  models::Nodes node;
  node.Config = parse(text);
  Result<ForTyped> typed = ForController::CreateFor(node);
  EXPECT_TRUE(typed) << text;
  return typed ? typed->Config : models::ForConfig{};
}

// The body member is added only when a body is given, so the default argument produces an EndPoint
// config holding just method and url.
std::string endpointConfig(const std::string& method, const std::string& url, const Json& body = Json()) {
  Json config = {{"method", method}, {"url", url}};
  if (!body.is_null()) config["body"] = body;
  return write(config);
}

// The port comes from testing::FreePort, and the tests use this URL as a target where a POST gets
// no answer and is recorded as a failed call.
std::string unusedPortUrl() { return "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/gone"; }

// A server whose /echo answers with the request body, and a run through a runner
// whose loop controller the test has prepared.
class LoopTest : public ::testing::Test {
 protected:
  // Only /echo is routed here; the tests below expect other paths such as /body, /m or /up to
  // answer "ok".
  void SetUp() override {
    server_.Route("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/json");
    });
  }

  NodeOutput run(models::Builder& doc, const std::string& input) {
    RunContext ctx;
    return run(doc, input, ctx);
  }
  // Every whole flow in these tests names its start node "s" and its end node "e". A failed search
  // returns empty text with the search error, so callers that assert on Err report it.
  NodeOutput run(models::Builder& doc, const std::string& input, RunContext& ctx) {
    NodeController runner(ctx);
    Result<Sequence> sequence = SearchConnection(doc, "s", "e");
    if (!sequence) return {"", sequence.error()};
    return runner.ExecuteNodes(doc, std::move(*sequence), input);
  }

  // Find's result is dereferenced directly, so callers pass only ids their flow declares.
  const models::Nodes& node(const models::Builder& doc, const std::string& id) { return *doc.Find(id); }

  // Requests accumulate for the whole test, so counts and bodies are checked across all cases of a
  // test (the shard test reads only the requests made after a saved count).
  RecordingServer server_;
};

// ---- iteration values and placeholders ----

TEST(IterationValues, ComeFromRangeMainListFirstListOrDefaults) {
  // Two lists of different lengths (two and three values) make it visible which one supplied the
  // iteration values.
  const std::string lists = R"("lists": [{"key": "config.user", "values": ["ana", "bea"]},
                                         {"key": "config.pass", "values": ["1", "2", "3"]}])";
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> values;
  };
  // The order of choice shown here: an enabled range with a non-zero count wins; otherwise the
  // main list, matched case-sensitively, when it is non-empty; otherwise the first list when it is
  // non-empty; otherwise the defaults; otherwise no values. Repeated values are kept.
  const std::vector<Case> cases = {
      {"range wins over lists", "{" + lists + R"(, "mainList": "config.user", "range": {"enabled": true, "start": 5, "count": 3}})",
       {"5", "6", "7"}},
      {"negative start", R"({"range": {"enabled": true, "start": -2, "count": 3}})", {"-2", "-1", "0"}},
      {"range with count 0: the lists decide",
       "{" + lists + R"(, "mainList": "config.pass", "range": {"enabled": true, "start": 5, "count": 0}})", {"1", "2", "3"}},
      {"range not enabled", "{" + lists + R"(, "mainList": "config.pass", "range": {"start": 5, "count": 3}})",
       {"1", "2", "3"}},
      {"main list", "{" + lists + R"(, "mainList": "config.pass"})", {"1", "2", "3"}},
      {"main list matched exactly only", "{" + lists + R"(, "mainList": "CONFIG.PASS"})", {"ana", "bea"}},
      {"no main list: the first list", "{" + lists + R"(, "defaultValues": ["d"]})", {"ana", "bea"}},
      {"empty main list: the first list",
       R"({"lists": [{"key": "a", "values": ["x"]}, {"key": "b", "values": []}], "mainList": "b"})", {"x"}},
      {"empty first list: the defaults",
       R"({"lists": [{"key": "a", "values": []}, {"key": "b", "values": ["y"]}], "mainList": "c", "defaultValues": ["d1", "d2"]})",
       {"d1", "d2"}},
      {"defaults alone", R"({"defaultValues": ["d1"]})", {"d1"}},
      {"empty main list name matches a list with an empty key",
       R"({"lists": [{"key": "k", "values": ["1"]}, {"key": "", "values": ["2", "3"]}]})", {"2", "3"}},
      {"nothing", "{}", {}},
      {"repeated values stay", R"({"lists": [{"key": "k", "values": ["a", "a"]}], "mainList": "k"})", {"a", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildIterationValues(forConfig(c.config)), c.values);
  }

  // A range running past the largest integer ends there instead of wrapping round.
  models::ForConfig edge;
  // Range holds enabled, start and count. Starting at the largest integer minus one with count 5
  // yields two values, the largest minus one and the largest, because the third would pass the
  // top.
  edge.Range = {true, std::numeric_limits<int64_t>::max() - 1, 5};
  EXPECT_EQ(buildIterationValues(edge), (std::vector<std::string>{"9223372036854775806", "9223372036854775807"}));
}

// A range is produced as the loop goes: a trillion values cost nothing up front, and
// the values at either end are the ones the whole list would hold.
TEST(IterationValues, RangesAreProducedOneAtATime) {
  // IterationValues reports the range's size and computes each value on request, so a count of a
  // trillion needs no list in memory.
  models::ForConfig huge;
  huge.Range = {true, -5, 1'000'000'000'000};
  IterationValues values(huge);
  EXPECT_EQ(values.size(), 1'000'000'000'000u);
  EXPECT_EQ(values.at(0), "-5");
  // The value at position i is start plus i: -5 + 999,999,999,999 = 999,999,999,994.
  EXPECT_EQ(values.at(999'999'999'999), "999999999994");

  models::ForConfig top;
  // A count as large as the type's maximum, starting one below the top, is still clipped to the
  // two values that fit.
  top.Range = {true, std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max()};
  IterationValues clipped(top);
  EXPECT_EQ(clipped.size(), 2u);
  EXPECT_EQ(clipped.at(1), "9223372036854775807");

  models::ForConfig lowest;
  // From the lowest integer the full count fits: the last position is count - 1 = max - 1, so the
  // last value is min + max - 1 = -1 - 1 = -2.
  lowest.Range = {true, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  IterationValues wide(lowest);
  EXPECT_EQ(wide.at(0), "-9223372036854775808");
  EXPECT_EQ(wide.at(wide.size() - 1), "-2");
}

// buildPlaceholders maps the main list's key to the current value and cycles every other non-empty
// list by position modulo its length; the defaults go under "valoresDefault" the same way, and an
// empty list adds no entry.
TEST(IterationValues, PlaceholdersCycleSecondaryListsAndDefaults) {
  models::ForConfig config = forConfig(R"({
      "lists": [{"key": "config.user", "values": ["ana", "bea", "eva"]},
                {"key": "config.pass", "values": ["1", "2"]},
                {"key": "config.none", "values": []}],
      "defaultValues": ["d1", "d2"], "mainList": "config.user"})");
  // Position 2: the two-value list gives 2 % 2 = 0, so "1"; the two defaults give index 0, so
  // "d1".
  EXPECT_EQ(buildPlaceholders(config, 2, "eva"),
            (PlaceholderMap{{"config.user", "eva"}, {"config.pass", "1"}, {"valoresDefault", "d1"}}));
  EXPECT_EQ(buildPlaceholders(config, 1, "bea"),
            (PlaceholderMap{{"config.user", "bea"}, {"config.pass", "2"}, {"valoresDefault", "d2"}}));

  // With a range the main list's key stands for the range value.
  config.Range = {true, 5, 3};
  // The value passed in is the range's "6"; the secondary list and the defaults still cycle by
  // position 1, giving "2" and "d2".
  EXPECT_EQ(buildPlaceholders(config, 1, "6"),
            (PlaceholderMap{{"config.user", "6"}, {"config.pass", "2"}, {"valoresDefault", "d2"}}));

  // An empty main list name maps the empty key, which replaces nothing.
  config.MainList = "";
  // With the main list name empty, "config.user" is no longer the main key and is cycled like any
  // other list, which is why position 0 gives "ana" below.
  EXPECT_EQ(buildPlaceholders(config, 0, "v").at(""), "v");
  EXPECT_EQ(replacePlaceholders("a config.user b", buildPlaceholders(config, 0, "v")), "a ana b");
}

// ---- bodies ----

TEST(PrepareEndpoint, RewritesOnlyTheBodyOfTheSelectedMode) {
  // The empty key maps to "never"; none of the expected bodies contain it, showing that an empty
  // key replaces nothing.
  const PlaceholderMap placeholders = {
      {"config.user", "ana"}, {"config.pass", "1"}, {"valoresDefault", "d1"}, {"", "never"}};
  struct Case {
    const char* name;
    Json body;
    const char* field;  // the member of the decoded Body to compare
    std::string expected;
  };
  // One value is exactly a placeholder and one only contains it, which separates json mode (whole
  // string values) from text mode (every occurrence).
  const std::string mixed = R"({"user": "config.user", "note": "hi config.user"})";
  const std::vector<Case> cases = {
      {"json: whole strings only, compact, keys sorted", {{"mode", "json"}, {"json", mixed}}, "json",
       R"({"note":"hi config.user","user":"ana"})"},
      {"text: every occurrence", {{"mode", "text"}, {"text", mixed}}, "text",
       R"({"user": "ana", "note": "hi ana"})"},
      {"json: nested values, keys untouched, numbers through doubles",
       {{"mode", "json"}, {"json", R"({"a": ["config.user", {"config.user": 1.0e2, "b": "config.pass"}], "n": 1.50})"}},
       "json", R"({"a":["ana",{"b":"1","config.user":100}],"n":1.5})"},
      {"json that does not parse is replaced as text", {{"mode", "json"}, {"json", "{user: config.user, x}"}}, "json",
       "{user: ana, x}"},
      {"json without placeholders is still made compact", {{"mode", "json"}, {"json", "{\n  \"b\": 1,\n  \"a\": \"<x>\"\n}"}},
       "json", R"({"a":"\u003cx\u003e","b":1})"},
      {"empty strings stay empty", {{"mode", "json"}, {"json", R"({"e": "", "f": ["", "x"]})"}}, "json",
       R"({"e":"","f":["","x"]})"},
      {"xml", {{"mode", "xml"}, {"xml", "<u>config.user</u><d>valoresDefault</d>"}}, "xml", "<u>ana</u><d>d1</d>"},
      {"blank text of the mode is left alone", {{"mode", "json"}, {"json", "  \n"}, {"text", "config.user"}}, "text",
       "config.user"},
      {"only the selected mode", {{"mode", "xml"}, {"xml", "x"}, {"text", "config.user"}}, "text", "config.user"},
      {"other modes are never touched", {{"mode", "sparql"}, {"sparql", "SELECT config.user"}}, "sparql",
       "SELECT config.user"},
      {"the member the reader takes, whatever its case", {{"mode", "json"}, {"JSON", R"(["config.pass"])"}}, "json",
       R"(["1"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Nodes node;
    node.ID = "ep";
    node.Type = "EndPoint";
    // The URL and the header both contain placeholder text; lines further down check they are left
    // as written, so only the body is rewritten.
    node.Config = {{"method", "POST"},
                   {"url", "http://127.0.0.1:9/config.user"},
                   {"headers", Json::array({{{"key", "X-User"}, {"value", "config.user"}}})},
                   {"body", c.body}};
    // Kept to show that prepareEndpoint works on a copy and leaves the caller's node unchanged.
    const Json original = node.Config;
    Result<models::Nodes> prepared = prepareEndpoint(node, placeholders);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(node.Config, original);  // the caller's copy is not changed
    // The prepared config is decoded with the same typed reader the EndPoint uses, so a member
    // written as "JSON" lands in Body.Json just as the reader would take it.
    Result<models::EndPointConfig> config = utils::GetNodeTyped<models::EndPointConfig>(*prepared);
    ASSERT_TRUE(config);
    const models::Body& body = config->Body;
    const std::string field = c.field;
    // Any field name other than json, xml or text selects the Sparql member.
    const std::string& got = field == "json" ? body.Json : field == "xml" ? body.Xml : field == "text" ? body.Text : body.Sparql;
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(config->Url, "http://127.0.0.1:9/config.user");
    EXPECT_EQ(config->Headers.at(0).Value, "config.user");
  }
}

// The url is a number, so decoding the EndPoint config fails; prepareEndpoint returns that decode
// error, whose message names the "url" member, rather than a replaced body.
TEST(PrepareEndpoint, AConfigThatDoesNotDecodeIsTheFailure) {
  models::Nodes node;
  node.ID = "ep";
  node.Config = parse(R"({"url": 5, "body": {"mode": "text", "text": "config.user"}})");
  Result<models::Nodes> prepared = prepareEndpoint(node, {{"config.user", "ana"}});
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().message().find("\"url\""), std::string::npos) << prepared.error().message();
}

// normalizeResponse trims the text, keeps it as JSON when it parses and otherwise as a trimmed
// string, and returns JSON text: "42" becomes the number 42, a broken object stays a string, and
// blank input becomes the empty string.
TEST(NormalizeResponse, ParsesJsonAndTrimsText) {
  struct Case {
    std::string in;
    Json out;
  };
  const std::vector<Case> cases = {
      {" {\"ok\":true}\n", parse(R"({"ok":true})")},
      {"[1, 2.5]", parse("[1,2.5]")},
      {"42", 42.0},
      {"\"quoted\"", "quoted"},
      {"  plain text \n", "plain text"},
      {"{\"broken\":", "{\"broken\":"},
      {"", ""},
      {" \t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(normalizeResponse(c.in)), c.out) << c.in;
}

// ---- timing and delays ----

TEST(TimingSummary, TruncatesEachFigureAndAveragesInNanoseconds) {
  // The iteration count is passed separately from the durations: the summary's count comes from
  // it, not from how many durations there are (7 with two durations, 4 with none).
  struct Case {
    std::vector<std::chrono::nanoseconds> durations;
    size_t iterations;
    double min, max, avg;
  };
  const std::vector<Case> cases = {
      {{10900us, 20200us}, 2, 10, 20, 15},    // 15.55 ms truncated
      {{1500us, 2500us}, 7, 1, 2, 2},         // truncating first would give (1 + 2) / 2 = 1
      {{999999ns}, 1, 0, 0, 0},
      {{1ms, 2ms, 2ms}, 3, 1, 2, 1},          // 1.67 ms
      {{3ns, 4ns}, 2, 0, 0, 0},
      {{}, 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Min and max are whole milliseconds truncated from each duration; the average is the
    // nanosecond sum divided before truncation, so 1500 us and 2500 us average 2000 us, giving 2.
    Json summary = timingSummary(c.durations, c.iterations);
    EXPECT_EQ(summary, (Json{{"TIEMPO_MINIMO_DE_RESPUESTA", c.min},
                             {"TIEMPO_MAXIMO_DE_RESPUESTA", c.max},
                             {"TIEMPO_PROMEDIO_DE_RESPUESTA", c.avg},
                             {"CANTIDAD_DE_ITERACIONES_PRINCIPALES", static_cast<double>(c.iterations)}}));
  }
}

// drawSimulationDelay returns 0 when simulation is disabled, clamps negative bounds to 0, raises a
// maximum below the minimum to the minimum, and otherwise returns a value between the bounds
// inclusive.
TEST(SimulationDelay, IsClampedRaisedAndDrawnInsideTheBounds) {
  struct Case {
    models::ForSimulationConfig simulation;
    int64_t low, high;
  };
  const std::vector<Case> cases = {
      {{false, 100, 200}, 0, 0},
      {{true, 0, 0}, 0, 0},
      {{true, -50, -1}, 0, 0},
      {{true, 100, 50}, 100, 100},  // a maximum below the minimum is raised to it
      {{true, -5, 3}, 0, 3},
      {{true, 7, 7}, 7, 7},
  };
  for (const Case& c : cases) {
    // Two hundred draws per case to exercise the bounds.
    for (int i = 0; i < 200; ++i) {
      int64_t delay = drawSimulationDelay(c.simulation);
      ASSERT_GE(delay, c.low);
      ASSERT_LE(delay, c.high);
    }
  }
  // Both ends of the range can come out.
  std::vector<bool> seen(3, false);
  // Delays 10, 11 and 12 land at slots 0, 1 and 2; two thousand draws are expected to produce all
  // three, so both bounds are inclusive.
  for (int i = 0; i < 2000; ++i) seen[static_cast<size_t>(drawSimulationDelay({true, 10, 12}) - 10)] = true;
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
}

// ExecuteFor is called directly with the body nodes and the measured nodes, so the flow needs no
// edges. With two default values there are four requests per run (b and m in each iteration),
// hence four delays when simulation is on.
TEST_F(LoopTest, DelaysPrecedeEveryRequestAndNeverHoldUpARunWithoutThem) {
  struct Case {
    const char* simulation;
    std::vector<int64_t> delays;
  };
  const std::vector<Case> cases = {
      {R"({"enabled": true, "minDelay": 100, "maxDelay": 50})", {100, 100, 100, 100}},
      {R"({"enabled": true, "minDelay": 0, "maxDelay": 0})", {}},
      {R"({"enabled": false, "minDelay": 10, "maxDelay": 20})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.simulation);
    models::Builder doc = Flow()
                              .Node("f", "ForNode",
                                    std::string(R"({"defaultValues": ["a", "b"], "simulation": )") + c.simulation + "}")
                              .Node("b", "EndPoint", endpointConfig("POST", server_.Url("/body")))
                              .Node("t", "Transform", "{}")
                              .Node("m", "EndPoint", endpointConfig("POST", server_.Url("/measured")))
                              .Build();
    RunContext ctx;
    std::vector<int64_t> delays;
    // Sleep records the delay instead of waiting; a zero or disabled delay produces no Sleep call
    // at all, so such a run never waits.
    ctx.Sleep = [&](std::chrono::milliseconds d) { delays.push_back(d.count()); };
    Result<std::optional<std::string>> result =
        ForController().ExecuteFor(ctx, doc, {node(doc, "b"), node(doc, "t")}, "", node(doc, "f"), {node(doc, "m")});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(delays, c.delays);  // body EndPoints and measured ones; not the Transform
  }
}

// The clock moves only when the server says how long it "worked" and when a delay
// "sleeps": TIEMPOS must hold exactly the server's part.
TEST_F(LoopTest, TimesCoverTheCallAloneFromTheMonotonicClock) {
  // A fake clock in nanoseconds, read by ctx.Now and advanced only by the /work handler and by
  // ctx.Sleep, so every measured time is fixed.
  std::atomic<int64_t> clockNs{0};
  server_.Route("/work", [&](const httplib::Request& req, httplib::Response& res) {
    // Values 10900 and 20200 become 10.9 ms and 20.2 ms of server work, truncated to TIEMPOS of 10
    // and 20.
    clockNs += std::stoll(req.body) * 1000;  // the body is the iteration value, in microseconds
    res.set_content("done " + req.body, "text/plain");
  });
  // The real steady clock supplies only the origin; every time read during the run is that origin
  // plus the fake offset.
  const RunContext::TimePoint origin = std::chrono::steady_clock::now();
  RunContext ctx;
  ctx.Now = [&] { return origin + std::chrono::nanoseconds(clockNs.load()); };
  // A delay advances the clock instead of waiting: 100 ms adds 100,000,000 ns.
  ctx.Sleep = [&](std::chrono::milliseconds d) { clockNs += std::chrono::nanoseconds(d).count(); };

  // The edge from m into f makes m the measured EndPoint; b lies on the chain between f and ef, so
  // it is the loop body and is not timed.
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"lists": [{"key": "config.t", "values": ["10900", "20200"]}], "mainList": "config.t",
                                   "measureTimes": true, "simulation": {"enabled": true, "minDelay": 100, "maxDelay": 50}})")
          .Node("b", "EndPoint", endpointConfig("POST", server_.Url("/body"), {{"mode", "text"}, {"text", "config.t"}}))
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", endpointConfig("POST", server_.Url("/work"), {{"mode", "text"}, {"text", "config.t"}}))
          .Chain({"s", "f", "b", "ef", "e"})
          .Edge("m", "f")
          .Build();
  NodeOutput out = run(doc, "", ctx);
  ASSERT_FALSE(out.Err) << out.Err.message();
  // Each call had a 100 ms delay before it, yet TIEMPOS hold only the server's 10 and 20 ms, so
  // the delay falls outside the timed span; the average is 15.55 truncated to 15.
  EXPECT_EQ(parse(out.Text), parse(R"({"f": {
      "m": {"10900": {"RESULTADO": "done 10900", "TIEMPOS": 10}, "20200": {"RESULTADO": "done 20200", "TIEMPOS": 20}},
      "RESPUESTA_GENERICA_SEGUN_SU_BOLEANO": {"TIEMPO_MINIMO_DE_RESPUESTA": 10, "TIEMPO_MAXIMO_DE_RESPUESTA": 20,
                                              "TIEMPO_PROMEDIO_DE_RESPUESTA": 15, "CANTIDAD_DE_ITERACIONES_PRINCIPALES": 2}}})"));
  // The clock moved by the two server calls plus four delays of 100 ms (b and m in both
  // iterations); /body is unrouted and adds nothing.
  EXPECT_EQ(clockNs.load(), (10900 + 20200) * 1000 + 4 * 100'000'000LL);  // four delays happened
}

TEST(ForController, MeasuringWithoutMeasuredEndPointsGivesZeroTimes) {
  // Three default values and no measured EndPoints: the summary still appears, with zero times and
  // a count of 3.
  models::Builder doc = Flow().Node("f", "ForNode", R"({"measureTimes": true, "defaultValues": ["x", "y", "z"]})").Build();
  Result<std::optional<std::string>> result = ForController().ExecuteFor(doc, {}, "in", *doc.Find("f"), {});
  ASSERT_TRUE(result && *result) << result.error().message();
  EXPECT_EQ(parse(**result), parse(R"({"f": {"RESPUESTA_GENERICA_SEGUN_SU_BOLEANO": {"TIEMPO_MINIMO_DE_RESPUESTA": 0,
      "TIEMPO_MAXIMO_DE_RESPUESTA": 0, "TIEMPO_PROMEDIO_DE_RESPUESTA": 0, "CANTIDAD_DE_ITERACIONES_PRINCIPALES": 3}}})"));

  // Nothing to iterate over and nothing measured: one iteration "0", an empty summary.
  models::Builder bare = Flow().Node("f", "ForNode").Build();
  // A ForNode with no config at all still produces an object keyed by its id.
  Result<std::optional<std::string>> empty = ForController().ExecuteFor(bare, {}, "in", *bare.Find("f"), {});
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, R"({"f":{}})");
}

// ---- whole flows ----

TEST_F(LoopTest, BulkTestPutsEachIterationsValuesIntoTheBodies) {
  // Three users against two passwords, so the passwords and the two defaults wrap around on the
  // third iteration.
  const std::string forConfigText = R"({"enabled": true,
      "lists": [{"key": "config.user", "values": ["ana", "bea", "eva"]}, {"key": "config.pass", "values": ["1", "2"]}],
      "defaultValues": ["d1", "d2"], "mainList": "config.user"})";
  const std::string firstBody = R"({"who": "config.user", "note": "hi config.user", "n": 1.50})";
  // Chaining e1 into f also gives e1 an edge into the loop, so it runs once on the main path and
  // is a measured EndPoint in each iteration; t also feeds f but is a Transform, so it is never
  // measured.
  models::Builder doc =
      Flow()
          .Start("s", "seed")
          .Node("e1", "EndPoint", endpointConfig("POST", server_.Url("/echo"), {{"mode", "json"}, {"json", firstBody}}))
          .Node("f", "ForNode", forConfigText)
          .Node("b", "EndPoint",
                endpointConfig("POST", server_.Url("/body"), {{"mode", "text"}, {"text", "u=config.user p=config.pass d=valoresDefault"}}))
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint",
                write({{"method", "POST"},
                       {"url", server_.Url("/echo?who=config.user")},
                       {"headers", Json::array({{{"key", "X-Who"}, {"value", "config.user"}}})},
                       {"body", {{"mode", "json"}, {"json", "{\n  \"user\": \"config.user\",\n  \"pass\": \"config.pass\"\n}"}}}}))
          .Node("t", "Transform", testing::CopyAll("s", "x"))
          .Chain({"s", "e1", "f", "b", "ef", "e"})
          .Edge("m", "f")
          .Edge("t", "f")
          .Build();
  Result<std::string> out = RunFlow(doc);
  ASSERT_TRUE(out) << out.error().message();

  // e1 runs once on the main path with its body as written, then in every iteration.
  EXPECT_EQ(server_.CountWithBody(firstBody), 1u);
  for (const char* user : {"ana", "bea", "eva"}) {
    // In each iteration e1's json body is rewritten compact with sorted keys; only the
    // whole-string value changes, and the number becomes 1.5.
    EXPECT_EQ(server_.CountWithBody(std::string(R"({"n":1.5,"note":"hi config.user","who":")") + user + "\"}"), 1u) << user;
  }
  // The third position wraps both the two passwords and the two defaults back to "1" and "d1".
  for (const char* body : {"u=ana p=1 d=d1", "u=bea p=2 d=d2", "u=eva p=1 d=d1"}) {
    EXPECT_EQ(server_.CountWithBody(body), 1u) << body;
  }
  for (const char* body : {R"({"pass":"1","user":"ana"})", R"({"pass":"2","user":"bea"})", R"({"pass":"1","user":"eva"})"}) {
    EXPECT_EQ(server_.CountWithBody(body), 1u) << body;
  }
  // Ten requests: e1 once on the main path, then e1, b and m in each of the three iterations.
  EXPECT_EQ(server_.Count(), 10u);
  // Only m sends X-Who, so this checks m's requests alone.
  for (const testing::RecordedRequest& r : server_.Requests()) {
    if (r.Header("X-Who").empty()) continue;
    EXPECT_EQ(r.Query, "who=config.user");  // URL and headers are sent as written
    EXPECT_EQ(r.Header("X-Who"), "config.user");
  }

  // The result holds only the measured EndPoints, keyed by iteration value; with measureTimes off
  // there are no TIEMPOS and no summary, and b's answers are not recorded.
  EXPECT_EQ(parse(*out), parse(R"({"f": {
      "e1": {"ana": {"RESULTADO": {"n": 1.5, "note": "hi config.user", "who": "ana"}},
             "bea": {"RESULTADO": {"n": 1.5, "note": "hi config.user", "who": "bea"}},
             "eva": {"RESULTADO": {"n": 1.5, "note": "hi config.user", "who": "eva"}}},
      "m": {"ana": {"RESULTADO": {"pass": "1", "user": "ana"}},
            "bea": {"RESULTADO": {"pass": "2", "user": "bea"}},
            "eva": {"RESULTADO": {"pass": "1", "user": "eva"}}}}})"));
  EXPECT_EQ(*out, write(parse(*out)));  // compact, keys sorted
  // The loop's result becomes the Response of both the ForNode and its EndForNode.
  EXPECT_EQ(node(doc, "f").Response, *out);
  EXPECT_EQ(node(doc, "ef").Response, *out);
  EXPECT_FALSE(node(doc, "f").StartedAt.IsZero());
  EXPECT_EQ(node(doc, "m").Response, R"({"pass":"1","user":"eva"})");  // its last execution
}

TEST_F(LoopTest, AChainThatFailsInOneIterationLeavesTheOthersAlone) {
  // The Python node needs an interpreter and the runner script; SetActive installs them in the
  // active configuration for this run.
  configuration::AppConfig config = configuration::DefaultConfig();
  config.ConfigPython.PathInterpret = "/usr/bin/python3";
  config.ConfigPython.PyRunner = std::string(TULVAR_SOURCE_DIR) + "/python/py_running.py";
  configuration::SetActive(config);
  ASSERT_TRUE(std::filesystem::exists(config.ConfigPython.PathInterpret));

  // The function raises for the value "bad" and returns a dict for the others.
  const std::string code =
      "def main(p):\n"
      "    if p == 'bad':\n"
      "        raise ValueError('valor rechazado')\n"
      "    return {'seen': p}\n";
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"lists": [{"key": "config.v", "values": ["ok", "bad", "fine"]}], "mainList": "config.v"})")
          .Node("b", "EndPoint", endpointConfig("POST", server_.Url("/echo"), {{"mode", "text"}, {"text", "config.v"}}))
          .Node("py", "WritePython", write({{"code", code}, {"exposes", Json::array()}}))
          .Node("after", "EndPoint", endpointConfig("POST", server_.Url("/echo")))  // sends Python's output
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", endpointConfig("POST", server_.Url("/echo")))  // sends the chain's last value
          .Chain({"s", "f", "b", "py", "after", "ef", "e"})
          .Edge("m", "f")
          .Build();
  Result<std::string> out = RunFlow(doc);
  // The configuration is reset before the assertions that follow, so one of them returning early
  // cannot leave the Python settings active.
  configuration::SetActive(configuration::AppConfig{});
  ASSERT_TRUE(out) << out.error().message();

  // Failures inside the body are recorded under ITERACIONES, keyed by iteration value; only "bad"
  // failed.
  Json result = parse(*out)["f"];
  ASSERT_TRUE(result.contains("ITERACIONES")) << *out;
  EXPECT_EQ(result["ITERACIONES"].size(), 1u);
  const std::string error = result["ITERACIONES"]["bad"]["error"].get<std::string>();
  // rfind with position 0 checks that the message begins with the Python error prefix.
  EXPECT_EQ(error.rfind("error ejecutando python: exit status 1 (", 0), 0u) << error;
  EXPECT_NE(error.find("valor rechazado"), std::string::npos) << error;

  // The rest of the failing chain is skipped; the measured EndPoint still runs, with
  // the failing node's output (empty for Python) as its running text.
  EXPECT_EQ(server_.Count(), 8u);  // b, after, m; b, m; b, after, m
  EXPECT_EQ(server_.CountWithBody("bad"), 1u);
  // Python's output arrives as JSON text with a trailing newline, and both "after" and m send it,
  // hence two requests for each value that passed.
  EXPECT_EQ(server_.CountWithBody("{\"seen\": \"ok\"}\n"), 2u);
  EXPECT_EQ(server_.CountWithBody("{\"seen\": \"fine\"}\n"), 2u);
  // For "bad", m receives the empty output of the failed Python node and its echo is recorded as
  // an empty RESULTADO.
  EXPECT_EQ(result["m"], parse(R"({"ok": {"RESULTADO": {"seen": "ok"}}, "bad": {"RESULTADO": ""},
                                   "fine": {"RESULTADO": {"seen": "fine"}}})"));
}

// Three measured EndPoints: one whose request cannot connect, one whose config does not decode,
// and one the server answers.
TEST_F(LoopTest, MeasuredEndPointFailuresAreRecordedPerIteration) {
  const std::string gone = unusedPortUrl();
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"defaultValues": ["a", "b"], "measureTimes": true})")
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("down", "EndPoint", endpointConfig("POST", gone))
          .Node("broken", "EndPoint", R"({"url": 5})")
          .Node("up", "EndPoint", endpointConfig("POST", server_.Url("/up"), {{"mode", "text"}, {"text", "valoresDefault"}}))
          .Chain({"s", "f", "ef", "e"})
          .Edge("down", "f")
          .Edge("broken", "f")
          .Edge("up", "f")
          .Build();
  NodeOutput out = run(doc, "");
  ASSERT_FALSE(out.Err) << out.Err.message();
  Json result = parse(out.Text)["f"];

  for (const char* v : {"a", "b"}) {
    SCOPED_TRACE(v);
    const Json& down = result["down"][v];
    ASSERT_TRUE(down.contains("error")) << down;
    const std::string error = down["error"].get<std::string>();
    // A failed call records its message as both error and RESULTADO, together with a TIEMPOS, and
    // nothing else.
    EXPECT_EQ(error.rfind("Post \"" + gone + "\": ", 0), 0u) << error;
    EXPECT_EQ(down["RESULTADO"], error);
    EXPECT_TRUE(down["TIEMPOS"].is_number());
    EXPECT_EQ(down.size(), 3u);

    const Json& broken = result["broken"][v];
    // The url that does not decode stops the EndPoint before any request, so only the error is
    // recorded.
    EXPECT_EQ(broken.size(), 1u) << broken;  // no request, no time
    EXPECT_NE(broken["error"].get<std::string>().find("\"url\""), std::string::npos) << broken;

    EXPECT_EQ(result["up"][v]["RESULTADO"], "ok");
    EXPECT_FALSE(result["up"][v].contains("error"));
  }
  // Only "up" reaches this server, once per iteration.
  EXPECT_EQ(server_.Count(), 2u);
  // Measured EndPoint failures stay in each EndPoint's own records and never appear under
  // ITERACIONES.
  EXPECT_FALSE(result.contains("ITERACIONES"));
  // Failed calls count in the summary; unprepared ones do not.
  EXPECT_EQ(result["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"]["CANTIDAD_DE_ITERACIONES_PRINCIPALES"], 2.0);
}

// The main list repeats "a"; the second list cycles by position, so the iterations send a-1, a-2
// and b-3, and the second "a" record replaces the first.
TEST_F(LoopTest, AnEqualLaterIterationValueReplacesTheEarlierRecords) {
  models::Builder doc =
      Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"lists": [{"key": "config.k", "values": ["a", "a", "b"]},
                                              {"key": "config.n", "values": ["1", "2", "3"]}],
                                   "mainList": "config.k", "measureTimes": true})")
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Node("m", "EndPoint", endpointConfig("POST", server_.Url("/echo"), {{"mode", "text"}, {"text", "config.k-config.n"}}))
          .Chain({"s", "f", "ef", "e"})
          .Edge("m", "f")
          .Build();
  NodeOutput out = run(doc, "");
  ASSERT_FALSE(out.Err) << out.Err.message();
  Json result = parse(out.Text)["f"];
  // All three iterations send a request, and the summary counts three, even though only two
  // records remain.
  EXPECT_EQ(server_.Count(), 3u);
  EXPECT_EQ(result["m"].size(), 2u);
  EXPECT_EQ(result["m"]["a"]["RESULTADO"], "a-2");
  EXPECT_EQ(result["m"]["b"]["RESULTADO"], "b-3");
  EXPECT_EQ(result["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"]["CANTIDAD_DE_ITERACIONES_PRINCIPALES"], 3.0);
}

// The result is written once, at the end, from records written as they were made: its
// text must be exactly what the writer gives for its value (members in byte order, the
// answers normalised), and the body's failures replace a measured EndPoint that
// happens to be called "ITERACIONES", as any later member of the same key does.
TEST_F(LoopTest, TheResultIsTheWritersTextOfItsValue) {
  // The answer is padded with spaces, has a trailing newline and repeats the member "a"; as the é
  // record shows, the later "a" replaces the earlier one.
  server_.Route("/answer", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(" {\"z\": 1.50, \"a\": [\"<\u00e9>\", -0, 1e21], \"k\": \"" + req.body + "\", \"a\": true}\n",
                    "application/json");
  });
  const std::string gone = unusedPortUrl();
  for (const bool bodyFails : {false, true}) {
    SCOPED_TRACE(bodyFails ? "the body fails" : "the body answers");
    models::Builder doc =
        Flow()
            .Start("s", "")
            .Node("f", "ForNode", R"({"lists": [{"key": "config.k", "values": ["b", "a", "10", "a", "é", "2"]}],
                                     "mainList": "config.k"})")
            .Node("b", "EndPoint", endpointConfig("POST", bodyFails ? gone : server_.Url("/echo")))
            .Node("ef", "EndForNode")
            .Node("e", "End")
            .Node("m", "EndPoint", endpointConfig("POST", server_.Url("/answer"), {{"mode", "text"}, {"text", "config.k"}}))
            .Node("ITERACIONES", "EndPoint", endpointConfig("POST", server_.Url("/echo"), {{"mode", "text"}, {"text", "<config.k>"}}))
            .Chain({"s", "f", "b", "ef", "e"})
            .Edge("m", "f")
            .Edge("ITERACIONES", "f")
            .Build();
    NodeOutput out = run(doc, "");
    ASSERT_FALSE(out.Err) << out.Err.message();
    const Json value = parse(out.Text);
    // The text equals the writer's output for its own parsed value, so it is already in the
    // writer's form.
    EXPECT_EQ(out.Text, write(value));
    const Json& result = value["f"];
    EXPECT_EQ(result["m"].size(), 5u);
    EXPECT_EQ(result["m"]["é"]["RESULTADO"], parse(R"({"z": 1.5, "a": true, "k": "é"})"));
    // Five distinct values of the six: without a body failure these are the EndPoint's records,
    // with one they are the failure records.
    ASSERT_EQ(result["ITERACIONES"].size(), 5u);
    if (bodyFails) {
      // In byte order "RESULTADO" sorts before "error", so "error" coming first shows the failure
      // record replaced the EndPoint's record instead of merging with it.
      EXPECT_EQ(result["ITERACIONES"]["a"].begin().key(), "error");
    } else {
      EXPECT_EQ(result["ITERACIONES"]["a"], parse(R"({"RESULTADO": "<a>"})"));
    }
  }
}

// Edges into f come from m2, a Transform, an id with no node, and m1; only the EndPoints count, in
// the order of their edges.
TEST_F(LoopTest, MeasuredEndPointsAreTheEndPointsFeedingTheLoopInEdgeOrder) {
  models::Builder doc = Flow()
                            .Start("s", "")
                            .Node("f", "ForNode", R"({"defaultValues": ["1", "2"]})")
                            .Node("ef", "EndForNode")
                            .Node("e", "End")
                            .Node("m1", "EndPoint", endpointConfig("GET", server_.Url("/m1")))
                            .Node("m2", "EndPoint", endpointConfig("GET", server_.Url("/m2")))
                            .Node("x", "Transform", "{}")
                            .Chain({"s", "f", "ef", "e"})
                            .Edge("m2", "f")
                            .Edge("x", "f")
                            .Edge("ghost", "f")
                            .Edge("m1", "f")
                            .Build();
  NodeOutput out = run(doc, "");
  ASSERT_FALSE(out.Err) << out.Err.message();
  std::vector<std::string> paths;
  for (const testing::RecordedRequest& r : server_.Requests()) paths.push_back(r.Path);
  // Each iteration calls m2 before m1, following the order of edges into f.
  EXPECT_EQ(paths, (std::vector<std::string>{"/m2", "/m1", "/m2", "/m1"}));
  Json result = parse(out.Text)["f"];
  EXPECT_EQ(result.size(), 2u) << result;  // m1 and m2, not the Transform
}

// Unticking "Enable For / Iteration" takes the block out of the run: nothing in it
// runs and the running text goes through as if the block were not there.
TEST_F(LoopTest, DisabledLoopPassesTheRunningTextThrough) {
  // "pre" sits on the main path with an edge into f; the loop is disabled unless enabled is passed
  // as true.
  auto flow = [&](const std::string& before, bool enabled = false) {
    return Flow()
        .Start("s", "payload")
        .Node("pre", "EndPoint", before)
        .Node("f", "ForNode", std::string(R"({"enabled": )") + (enabled ? "true" : "false") +
                                  R"(, "defaultValues": ["a"], "measureTimes": true})")
        .Node("b", "EndPoint", endpointConfig("POST", server_.Url("/body")))
        .Node("ef", "EndForNode")
        .Node("e", "End")
        .Node("m", "EndPoint", endpointConfig("POST", server_.Url("/m")))
        .Chain({"s", "pre", "f", "b", "ef", "e"})
        .Edge("m", "f")
        .Build();
  };
  models::Builder doc = flow(endpointConfig("POST", server_.Url("/echo")));
  Result<std::string> out = RunFlow(doc);
  ASSERT_TRUE(out) << out.error().message();
  // The run's output is the text /echo gave back, passed unchanged through the disabled block and
  // past the End node.
  EXPECT_EQ(*out, "payload");
  EXPECT_EQ(server_.Count(), 1u);  // only the EndPoint before the block
  EXPECT_EQ(node(doc, "f").Response, "payload");
  EXPECT_EQ(node(doc, "ef").Response, "payload");

  // The block does no executor work, so an error held from before it stays held.
  models::Builder failing = flow(endpointConfig("POST", ""));
  Result<std::string> failed = RunFlow(failing);
  ASSERT_FALSE(failed);
  // The empty URL fails "pre"; the disabled block passes that error on to the end of the run.
  EXPECT_EQ(failed.error().message(), "URL cannot be empty");
  EXPECT_EQ(server_.Count(), 1u);

  // An enabled loop is work done: it ends the error held from before it, as any
  // node that runs does.
  models::Builder enabled = flow(endpointConfig("POST", ""), true);
  Result<std::string> looped = RunFlow(enabled);
  ASSERT_TRUE(looped) << looped.error().message();
  // m is unrouted and answers "ok" for the single default value "a".
  EXPECT_EQ(parse(*looped)["f"]["m"]["a"]["RESULTADO"], "ok");
}

TEST_F(LoopTest, BrokenLoopConfigOrBodyFailsTheRunBeforeAnyRequest) {
  struct Case {
    const char* name;
    Flow flow;
    std::string error;  // a part of the message
  };
  // The same measured EndPoint in every case; the run must fail before it is ever called.
  const std::string m = endpointConfig("GET", server_.Url("/m"));
  // The lists member is a string rather than an array; the body runs from f into a and then into
  // the End node, because the first edge out of f goes to a; or the body loops back from b to a.
  std::vector<Case> cases = {
      {"config of the wrong kind",
       Flow().Start("s", "").Node("f", "ForNode", R"({"lists": "config.user"})").Node("ef", "EndForNode")
           .Node("e", "End").Node("m", "EndPoint", m).Chain({"s", "f", "ef", "e"}).Edge("m", "f"),
       "\"lists\""},
      {"body runs into the End node",
       Flow().Start("s", "").Node("f", "ForNode").Node("a", "X").Node("ef", "EndForNode").Node("e", "End")
           .Node("m", "EndPoint", m).Chain({"s", "f", "a", "e"}).Edge("f", "ef").Edge("ef", "e").Edge("m", "f"),
       "no se encontró edge de salida desde el nodo e"},
      {"cycle in the body",
       Flow().Start("s", "").Node("f", "ForNode").Node("a", "X").Node("b", "X").Node("ef", "EndForNode")
           .Node("e", "End").Node("m", "EndPoint", m).Chain({"s", "f", "a", "b", "a"}).Edge("b", "ef")
           .Edge("ef", "e").Edge("m", "f"),
       "se detectó un ciclo en la rama que parte del nodo f"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Builder doc = c.flow.Build();
    Result<std::string> out = RunFlow(doc);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().message().find(c.error), std::string::npos) << out.error().message();
    // Each failing run has started the ForNode but set no response on it or on its EndForNode.
    EXPECT_FALSE(node(doc, "f").StartedAt.IsZero());
    EXPECT_EQ(node(doc, "f").Response, "");
    EXPECT_EQ(node(doc, "ef").Response, "");
  }
  EXPECT_EQ(server_.Count(), 0u);
}

// ---- block walks ----

TEST(LoopBlock, BodyRunsFromTheFirstEdgeToTheMatchingEndForNode) {
  // collectForSequence walks from the ForNode along the first outgoing edge that reaches an
  // existing node, collecting nodes up to and including the EndForNode that closes it; a nested
  // ForNode and its own EndForNode are passed through, and only the first path of a Parallel block
  // is taken.
  struct Case {
    const char* name;
    Flow flow;
    std::vector<std::string> body;
    std::string error;
  };
  std::vector<Case> cases = {
      {"straight to the EndForNode", Flow().Node("f", "ForNode").Node("ef", "EndForNode").Edge("f", "ef"), {"ef"}, ""},
      {"nested loop",
       Flow().Node("f", "ForNode").Node("a", "X").Node("g", "ForNode").Node("b", "X").Node("eg", "EndForNode")
           .Node("c", "X").Node("ef", "EndForNode").Chain({"f", "a", "g", "b", "eg", "c", "ef"}),
       {"a", "g", "b", "eg", "c", "ef"}, ""},
      {"parallel block walked along its first path",
       Flow().Node("f", "ForNode").Node("p", "Parallel").Node("x", "X").Node("y", "X").Node("ep", "EndParallel")
           .Node("ef", "EndForNode").Chain({"f", "p", "x", "ep", "ef"}).Chain({"p", "y", "ep"}),
       {"p", "x", "ep", "ef"}, ""},
      {"edges to missing nodes are passed over",
       Flow().Node("f", "ForNode").Node("a", "X").Node("ef", "EndForNode").Edge("f", "ghost").Edge("f", "a")
           .Edge("a", "nobody").Edge("a", "ef"),
       {"a", "ef"}, ""},
      {"no edge towards an existing node", Flow().Node("f", "ForNode").Edge("f", "ghost"), {}, ""},
      {"runs into the End node",
       Flow().Node("f", "ForNode").Node("a", "X").Node("e", "End").Chain({"f", "a", "e"}), {},
       "no se encontró edge de salida desde el nodo e"},
      {"cycle", Flow().Node("f", "ForNode").Node("a", "X").Node("b", "X").Node("ef", "EndForNode")
                    .Chain({"f", "a", "b", "a"}).Edge("b", "ef"),
       {}, "se detectó un ciclo en la rama que parte del nodo f"},
  };
  // A default-constructed controller is enough for the block walks, which read only the document.
  NodeController blocks;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Builder doc = c.flow.Build();
    Result<Sequence> body = blocks.collectForSequence("f", doc);
    if (!c.error.empty()) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(body) << body.error().message();
    std::vector<std::string> ids;
    for (const models::Nodes& n : *body) ids.push_back(n.ID);
    EXPECT_EQ(ids, c.body);
    if (!ids.empty()) {  // the search for the closing node agrees with the walk
      // findMatchingEndFor must return the same node the walk ended on.
      Result<models::Nodes*> end = blocks.findMatchingEndFor(doc, "f");
      ASSERT_TRUE(end) << end.error().message();
      EXPECT_EQ((*end)->ID, ids.back());
    }
  }
}

// ---- shards ----

TEST_F(LoopTest, ShardsSplitTheValuesAndKeepEachValuesPlaceholders) {
  // Five users cycling over two passwords: shard I of 2 sends the positions with
  // i % 2 == I, each with the password the whole run gives that position.
  const std::string forConfig = R"({"lists": [{"key": "config.user", "values": ["a", "b", "c", "d", "e"]},
                                              {"key": "config.pass", "values": ["1", "2"]}],
                                    "mainList": "config.user", "measureTimes": true})";
  // A fresh document per case, because each run writes responses into the nodes.
  auto flow = [&] {
    return Flow()
        .Start("s", "")
        .Node("f", "ForNode", forConfig)
        .Node("ef", "EndForNode")
        .Node("e", "End")
        .Node("m", "EndPoint",
              R"({"method": "POST", "url": ")" + server_.Url("/echo") +
                  R"(", "body": {"mode": "text", "text": "config.user config.pass"}})")
        .Chain({"s", "f", "ef", "e"})
        .Edge("m", "f")
        .Build();
  };
  struct Case {
    LoopShard shard;
    std::vector<std::string> bodies;
  };
  // Each shard is an index and a count: shard 0 of 2 sends positions 0, 2 and 4, and shard 4 of 5
  // sends only position 4, "e", whose password index 4 % 2 = 0 gives "1".
  const Case cases[] = {
      {{0, 2}, {"a 1", "c 1", "e 1"}},
      {{1, 2}, {"b 2", "d 2"}},
      {{0, 1}, {"a 1", "b 2", "c 1", "d 2", "e 1"}},
      {{4, 5}, {"e 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shard.Index);
    // Requests accumulate across cases, so only those made after this count belong to the current
    // shard.
    const size_t before = server_.Count();
    models::Builder doc = flow();
    // The hooks are reached through ctx.Hooks and live on the stack for the whole run.
    RunHooks hooks{c.shard, nullptr};
    RunContext ctx;
    ctx.Hooks = &hooks;
    NodeController runner(ctx);
    NodeOutput out = runner.ExecuteNodes(doc, SearchConnection(doc, "s", "e").value(), "");
    ASSERT_FALSE(out.Err) << out.Err.message();
    std::vector<std::string> bodies;
    for (size_t i = before; i < server_.Count(); ++i) bodies.push_back(server_.Requests()[i].Body);
    EXPECT_EQ(bodies, c.bodies);
    json::Value result = json::Parse(out.Text).value()["f"];
    // Only the shard's own positions are recorded, and the summary's count is theirs alone.
    EXPECT_EQ(result["m"].size(), c.bodies.size());
    EXPECT_EQ(result["RESPUESTA_GENERICA_SEGUN_SU_BOLEANO"]["CANTIDAD_DE_ITERACIONES_PRINCIPALES"],
              static_cast<double>(c.bodies.size()));
  }
}

// A loop that asks for no load is the loop it always was: a flow mixing a main-path
// EndPoint and Transform, a loop body with an EndPoint and Python that fails for one
// value, a repeated value, a UTF-8 value and two measured EndPoints (one that cannot
// be sent) gives this exact text and these exact node responses. Times come from a
// clock that the server moves, so the figures are fixed too.
// Recorded from the loop as it was before loops could apply load.
const char* const kGoldenOut = R"golden({"copied":{"who":"eva"}})golden";
// One line per node in document order, as id=Response. m's TIEMPOS follow from the /work handler:
// a 21-byte body gives 21.3 ms, truncated to 21, and "lucía" holds a two-byte í, giving 24 bytes
// and 24. m's answer embeds unescaped quotes, so it does not parse and is kept as text. b's last
// body is eva at position 4: passwords 4 % 2 = 0 gives "1", defaults 4 % 3 = 1 gives "d2".
const char* const kGoldenResponses = R"golden(s=
e1={"who":"eva"}
f={"f":{"ITERACIONES":{"bea":{"error":"error ejecutando python: exit status 1 (...valor rechazado')\nValueError: valor rechazado\n)"}},"RESPUESTA_GENERICA_SEGUN_SU_BOLEANO":{"CANTIDAD_DE_ITERACIONES_PRINCIPALES":5,"TIEMPO_MAXIMO_DE_RESPUESTA":24,"TIEMPO_MINIMO_DE_RESPUESTA":0,"TIEMPO_PROMEDIO_DE_RESPUESTA":7},"e1":{"ana":{"RESULTADO":{"who":"ana"},"TIEMPOS":0},"bea":{"RESULTADO":{"who":"bea"},"TIEMPOS":0},"eva":{"RESULTADO":{"who":"eva"},"TIEMPOS":0},"lucía":{"RESULTADO":{"who":"lucía"},"TIEMPOS":0}},"m":{"ana":{"RESULTADO":"{\"did\": \"{\"p\":[\"2\"],\"u\":\"ana\"}\", \"n\": 1.0}","TIEMPOS":21},"bea":{"RESULTADO":"{\"did\": \"{\"p\":[\"2\"],\"u\":\"bea\"}\", \"n\": 1.0}","TIEMPOS":21},"eva":{"RESULTADO":"{\"did\": \"{\"p\":[\"1\"],\"u\":\"eva\"}\", \"n\": 1.0}","TIEMPOS":21},"lucía":{"RESULTADO":"{\"did\": \"{\"p\":[\"1\"],\"u\":\"lucía\"}\", \"n\": 1.0}","TIEMPOS":24}},"x":{"ana":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"},"bea":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"},"eva":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"},"lucía":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"}}}}
b={"did": "eva/1/d2", "n": 1.0}
py=
ef={"f":{"ITERACIONES":{"bea":{"error":"error ejecutando python: exit status 1 (...valor rechazado')\nValueError: valor rechazado\n)"}},"RESPUESTA_GENERICA_SEGUN_SU_BOLEANO":{"CANTIDAD_DE_ITERACIONES_PRINCIPALES":5,"TIEMPO_MAXIMO_DE_RESPUESTA":24,"TIEMPO_MINIMO_DE_RESPUESTA":0,"TIEMPO_PROMEDIO_DE_RESPUESTA":7},"e1":{"ana":{"RESULTADO":{"who":"ana"},"TIEMPOS":0},"bea":{"RESULTADO":{"who":"bea"},"TIEMPOS":0},"eva":{"RESULTADO":{"who":"eva"},"TIEMPOS":0},"lucía":{"RESULTADO":{"who":"lucía"},"TIEMPOS":0}},"m":{"ana":{"RESULTADO":"{\"did\": \"{\"p\":[\"2\"],\"u\":\"ana\"}\", \"n\": 1.0}","TIEMPOS":21},"bea":{"RESULTADO":"{\"did\": \"{\"p\":[\"2\"],\"u\":\"bea\"}\", \"n\": 1.0}","TIEMPOS":21},"eva":{"RESULTADO":"{\"did\": \"{\"p\":[\"1\"],\"u\":\"eva\"}\", \"n\": 1.0}","TIEMPOS":21},"lucía":{"RESULTADO":"{\"did\": \"{\"p\":[\"1\"],\"u\":\"lucía\"}\", \"n\": 1.0}","TIEMPOS":24}},"x":{"ana":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"},"bea":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"},"eva":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"},"lucía":{"RESULTADO":"URL cannot be empty","TIEMPOS":0,"error":"URL cannot be empty"}}}}
t=
e=
m={"did": "{"p":["1"],"u":"eva"}", "n": 1.0}
x=
)golden";

// A fixed flow whose whole output and every node's response must match the recorded text exactly.
TEST_F(LoopTest, ASequentialLoopsResultStaysTheSameByteForByte) {
  configuration::AppConfig config = configuration::DefaultConfig();
  config.ConfigPython.PathInterpret = "/usr/bin/python3";
  config.ConfigPython.PyRunner = std::string(TULVAR_SOURCE_DIR) + "/python/py_running.py";
  configuration::SetActive(config);

  std::atomic<int64_t> clockNs{0};
  server_.Route("/work", [&](const httplib::Request& req, httplib::Response& res) {
    // Each /work call moves the clock by one millisecond per body byte plus 0.3 ms, so the timings
    // depend only on what was sent.
    clockNs += static_cast<int64_t>(req.body.size()) * 1'000'000 + 300'000;
    res.set_content(R"({"did": ")" + req.body + R"(", "n": 1.0})", "application/json");
  });
  const RunContext::TimePoint origin = std::chrono::steady_clock::now();
  RunContext ctx;
  ctx.Now = [&] { return origin + std::chrono::nanoseconds(clockNs.load()); };

  // The function fails for any value containing "bea", so one iteration of five fails.
  const std::string code =
      "def main(p):\n"
      "    if 'bea' in str(p):\n"
      "        raise ValueError('valor rechazado')\n"
      "    return {'seen': p}\n";
  // e1 and x feed f, so they are measured along with m; b and py form the body; t runs after the
  // loop and copies e1's response under "copied". x has an empty URL and fails in every iteration.
  models::Builder doc =
      Flow()
          .Start("s", "seed <b>")
          .Node("e1", "EndPoint", endpointConfig("POST", server_.Url("/echo"), {{"mode", "json"}, {"json", R"({"who": "config.user"})"}}))
          .Node("f", "ForNode", R"({"enabled": true, "measureTimes": true, "mainList": "config.user",
              "lists": [{"key": "config.user", "values": ["ana", "bea", "lucía", "ana", "eva"]},
                        {"key": "config.pass", "values": ["1", "2"]}], "defaultValues": ["d1", "d2", "d3"]})")
          .Node("b", "EndPoint", endpointConfig("POST", server_.Url("/work"), {{"mode", "text"}, {"text", "config.user/config.pass/valoresDefault"}}))
          .Node("py", "WritePython", write({{"code", code}, {"exposes", Json::array()}}))
          .Node("ef", "EndForNode")
          .Node("t", "Transform", testing::CopyAll("e1", "copied"))
          .Node("e", "End")
          .Node("m", "EndPoint", endpointConfig("POST", server_.Url("/work"), {{"mode", "json"}, {"json", R"({"u": "config.user", "p": ["config.pass"]})"}}))
          .Node("x", "EndPoint", endpointConfig("POST", ""))
          .Chain({"s", "e1", "f", "b", "py", "ef", "t", "e"})
          .Edge("m", "f")
          .Edge("x", "f")
          .Build();
  NodeOutput out = run(doc, "seed <b>", ctx);
  configuration::SetActive(configuration::AppConfig{});
  ASSERT_FALSE(out.Err) << out.Err.message();

  std::string responses;
  // Responses are read in the order of the document's nodes, so the recorded text depends on that
  // order.
  for (const models::Nodes& n : *doc.Nodes) responses += n.ID + "=" + doc.Find(n.ID)->Response + "\n";
  // Python's traceback names temporary files and differs between Python versions:
  // only its first and last words are the loop's.
  const std::regex traceback("(error ejecutando python: exit status 1 \\().*?(valor rechazado)");
  out.Text = std::regex_replace(out.Text, traceback, "$1...$2");
  responses = std::regex_replace(responses, traceback, "$1...$2");
  EXPECT_EQ(out.Text, kGoldenOut);
  EXPECT_EQ(responses, kGoldenResponses);
}

}  // namespace
}  // namespace tulvar::controller
