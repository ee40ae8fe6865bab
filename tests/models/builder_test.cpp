// The flow document: its JSON form, its id index, the times and responses a run
// records in it, and typed reading of node configs.
#include "models/builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "constants/node_type.h"
#include "json/codec.h"
#include "models/configs.h"
#include "utils/node_typed.h"

namespace tulvar::models {
namespace {

// The y of 16777217 is one past 2^24, which a float cannot hold, so it comes back as 16777216 in
// the written form. The End node has no name and no config, which the written form fills with ""
// and null.
constexpr std::string_view kSmallDocument =
    R"({"name":"P","nodes":[)"
    R"({"id":"s","type":"Start","name":"Start","x":0.1,"y":16777217,"config":{"payload":"{\"a\":1}"}},)"
    R"({"id":"e","type":"End","x":300,"y":40.25}],)"
    R"("edges":[{"id":"e1","from":"s","to":"e","fromPort":"right","toPort":"left"}]})";

// Every field is written in a fixed order, even when the input left it out. Recorded fields that
// were never set are written as an empty Response and Request, the zero time for StartedAt, and
// Elapsed 0. No language key appears.
constexpr std::string_view kSmallDocumentWritten =
    R"({"id":"","name":"P","description":"","version":"","nodes":[)"
    R"({"id":"s","type":"Start","name":"Start","description":"","x":0.1,"y":16777216,)"
    R"("config":{"payload":"{\"a\":1}"},"Response":"","Request":"","StartedAt":"0001-01-01T00:00:00Z","Elapsed":0},)"
    R"({"id":"e","type":"End","name":"","description":"","x":300,"y":40.25,"config":null,)"
    R"("Response":"","Request":"","StartedAt":"0001-01-01T00:00:00Z","Elapsed":0}],)"
    R"("edges":[{"id":"e1","from":"s","to":"e","fromPort":"right","toPort":"left"}]})";

// A failed decode is recorded as a non-fatal failure and a default Builder is returned, so one bad
// text does not stop the test. gtest evaluates the streamed message only when the check fails, so
// error() is read only for a failed result.
Builder mustDecode(std::string_view text) {
  Result<Builder> b = json::DecodeText<Builder>(text);
  EXPECT_TRUE(b.ok()) << text << "\n" << b.error().message();
  return b.ok() ? *b : Builder{};
}

// Encoding failures are handled the same way: a non-fatal failure is recorded and an empty string
// is returned.
std::string mustEncode(const Builder& b) {
  Result<std::string> text = json::Encode(b);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

// Returns the first node after checking that the list exists and holds exactly one node.
const Nodes& onlyNode(const Builder& b) {
  EXPECT_TRUE(b.Nodes && b.Nodes->size() == 1);
  return b.Nodes->front();
}

// ---- JSON form -----------------------------------------------------------------------------

TEST(BuilderJson, WrittenFormOfASmallDocument) {
  // Decodes and then re-encodes the small document, comparing the result byte for byte with the
  // expected written form.
  EXPECT_EQ(mustEncode(mustDecode(kSmallDocument)), kSmallDocumentWritten);
}

TEST(BuilderJson, RecordedFieldsAreAlwaysWrittenAndEmptyLanguageIsLeftOut) {
  // An EndPoint node with only id and type set, so none of its recorded fields has a value.
  Builder b = mustDecode(R"({"nodes":[{"id":"a","type":"EndPoint"}]})");
  std::string text = mustEncode(b);
  // The four recorded fields appear with their zero values although the input never had them.
  EXPECT_NE(text.find(R"("Response":"","Request":"","StartedAt":"0001-01-01T00:00:00Z","Elapsed":0)"),
            std::string::npos)
      << text;
  // An empty Language is omitted entirely rather than written as "".
  EXPECT_EQ(text.find("language"), std::string::npos) << text;

  // Once set, language is written between version and nodes.
  b.Language = "es";
  EXPECT_NE(mustEncode(b).find(R"("version":"","language":"es","nodes":)"), std::string::npos);
  // The key is also read when it is the only one present.
  EXPECT_EQ(mustDecode(R"({"language":"pt"})").Language, "pt");
}

TEST(BuilderJson, RoundTripIsStable) {
  // Mixes non-ASCII and markup characters, tiny and huge numbers, a time with an offset and
  // nanoseconds, an unknown node type, an edge to a missing node, and a string holding U+2028 and
  // a lone surrogate escape.
  const std::string text =
      R"({"id":"doc","name":"Ñandú <&>","description":"d","version":"3","language":"en","nodes":[)"
      R"({"id":"s","type":"Start","name":"S","x":-12.7,"y":0.3,"config":{"payload":"{\"z\":1,\"a\":[1.5e-7,2]}"}},)"
      R"({"id":"t","type":"Transform","x":1e-7,"y":123456.79,"config":{"mappings":[{"sourceNodeId":"s","input":"a","output":"b"}],"z":null,"A":1e21},)"
      R"("Response":"{\"ok\":true}","StartedAt":"2024-02-29T23:59:59.123456789+05:30","Elapsed":1500000},)"
      R"({"id":"c","type":"Calc Python","config":["x",{"b":1,"a":2}]},)"
      R"({"id":"u","type":"Mystery","config":"\u2028\ud800"}],)"
      R"("edges":[{"id":"1","from":"s","to":"t","fromPort":"right","toPort":"left"},{"id":"2","from":"t","to":"gone"}]})";
  // The first pass may reorder config keys. The second pass must then reproduce the first exactly,
  // so the written form is a fixed point.
  std::string once = mustEncode(mustDecode(text));
  std::string twice = mustEncode(mustDecode(once));
  EXPECT_EQ(once, twice);
  // Sorted config keys, times and durations survive as written.
  EXPECT_NE(once.find(R"("config":{"A":1e+21,"mappings":[)"), std::string::npos) << once;
  // The +05:30 offset and the nine fractional digits are kept as given, not converted to UTC.
  EXPECT_NE(once.find(R"("StartedAt":"2024-02-29T23:59:59.123456789+05:30","Elapsed":1500000)"), std::string::npos)
      << once;
  // Keys of an object nested inside an array config are sorted too, so "a" now precedes "b".
  EXPECT_NE(once.find(R"("config":["x",{"a":2,"b":1}])"), std::string::npos) << once;
  // Neither 1e-7 nor 123456.79 is exact in a float, yet both come back in the same short text.
  EXPECT_NE(once.find(R"("x":1e-7,"y":123456.79)"), std::string::npos) << once;
}

TEST(BuilderJson, NullAndEmptyListsStayApart) {
  // An absent list is written as null, while an empty list is written as [], so the two cases
  // never merge.
  EXPECT_NE(mustEncode(mustDecode("{}")).find(R"("nodes":null,"edges":null)"), std::string::npos);
  EXPECT_NE(mustEncode(mustDecode(R"({"nodes":[],"edges":[]})")).find(R"("nodes":[],"edges":[])"),
            std::string::npos);
}

// Every key here differs in case from the written form, and X and y are mixed within one node, yet
// each one still lands in its field.
TEST(BuilderJson, KeysDifferingInCaseAreRead) {
  Builder b = mustDecode(
      R"({"ID":"d","NAME":"n","Description":"x","VERSION":"1","Language":"es","Nodes":[)"
      R"({"Id":"a","TYPE":"Start","Name":"A","X":1.5,"y":2,"CONFIG":{"PAYLOAD":"p"},"response":"r",)"
      R"("REQUEST":"q","startedat":"2024-01-01T00:00:00Z","elapsed":5}],)"
      R"("EDGES":[{"ID":"e","FROM":"a","To":"b","FROMPORT":"right","toport":"left"}]})");
  EXPECT_EQ(b.ID, "d");
  EXPECT_EQ(b.Name, "n");
  EXPECT_EQ(b.Description, "x");
  EXPECT_EQ(b.Version, "1");
  EXPECT_EQ(b.Language, "es");
  ASSERT_TRUE(b.Nodes && b.Nodes->size() == 1);
  const Nodes& n = (*b.Nodes)[0];
  EXPECT_EQ(n.ID, "a");
  EXPECT_EQ(n.Type, "Start");
  EXPECT_EQ(n.Name, "A");
  EXPECT_EQ(n.X, 1.5f);
  EXPECT_EQ(n.Y, 2.0f);
  EXPECT_EQ(n.Response, "r");
  EXPECT_EQ(n.Request, "q");
  // A time read without an offset is formatted back in the Z form.
  EXPECT_EQ(json::FormatRFC3339(n.StartedAt), "2024-01-01T00:00:00Z");
  EXPECT_EQ(n.Elapsed.count(), 5);
  // The config key "PAYLOAD" is matched as well when the config is read into its typed record.
  Result<StartConfig> start = utils::GetNodeTyped<StartConfig>(n);
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->Payload, "p");
  ASSERT_TRUE(b.Edges && b.Edges->size() == 1);
  const Edges& e = (*b.Edges)[0];
  EXPECT_EQ(e.ID, "e");
  EXPECT_EQ(e.From, "a");
  EXPECT_EQ(e.To, "b");
  EXPECT_EQ(e.FromPort, "right");
  EXPECT_EQ(e.ToPort, "left");
}

TEST(BuilderJson, WrongKindsFailTheDocument) {
  // Each text puts one value of the wrong JSON kind into a field: an object for a list, a number
  // for a string, a fraction for the integral Elapsed, a non-RFC 3339 time, or a list for a
  // string.
  for (const char* text : {R"({"nodes":{}})", R"({"nodes":[{"id":1}]})", R"({"nodes":[{"x":"1"}]})",
                           R"({"nodes":[{"Elapsed":1.5}]})", R"({"nodes":[{"StartedAt":"today"}]})",
                           R"({"edges":[{"from":["a"]}]})", R"({"name":false})"}) {
    // The whole document fails rather than skipping the bad field.
    EXPECT_FALSE(json::DecodeText<Builder>(text).ok()) << text;
  }
}

TEST(BuilderJson, DeepestAcceptedConfigPassesThroughWithoutExhaustingTheStack) {
  // The document itself takes three levels: {"nodes":[{"config":...}]}.
  const size_t depth = 1000 - 3;
  // 997 nested arrays plus the three levels of the document add up to exactly 1000 levels.
  const std::string config = std::string(depth, '[') + std::string(depth, ']');
  const std::string text = R"({"nodes":[{"id":"a","config":)" + config + "}]}";
  Builder b = mustDecode(text);
  std::string written = mustEncode(b);
  // The config is written back verbatim, followed by a comma because Response comes next.
  EXPECT_NE(written.find(R"("config":)" + config + ","), std::string::npos);
  EXPECT_EQ(mustEncode(mustDecode(written)), written);
  // A document that decodes fine can still hold a config that no typed record accepts. The
  // reader's message comes back unchanged.
  Result<StartConfig> start = utils::GetNodeTyped<StartConfig>(onlyNode(b));
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().message(), "json: cannot read array as object");

  // One more bracket makes 1001 levels, and the decoder refuses the document with a fixed message
  // instead of recursing further.
  const std::string tooDeep = R"({"nodes":[{"id":"a","config":[)" + config + "]}]}";
  Result<Builder> refused = json::DecodeText<Builder>(tooDeep);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "json: nesting deeper than 1000 levels");
}

// ---- id index ----------------------------------------------------------------------------------

TEST(BuilderIndex, EmptyOrMissingNodeListGivesAnEmptyIndex) {
  // An empty list, an absent key and null all leave the index empty, and Find returns nullptr for
  // any id.
  for (const char* text : {R"({"nodes":[]})", "{}", R"({"nodes":null})"}) {
    Builder b = mustDecode(text);
    b.NormalizeNodes();
    EXPECT_TRUE(b.NodeInternal.empty()) << text;
    EXPECT_EQ(b.Find("a"), nullptr);
  }
}

TEST(BuilderIndex, LaterDuplicateWins) {
  // The id "a" occurs at positions 0 and 2.
  Builder b = mustDecode(R"({"nodes":[{"id":"a","name":"first"},{"id":"b"},{"id":"a","name":"second"}]})");
  b.NormalizeNodes();
  // The two nodes with id "a" share one entry, so the index has two entries for three nodes.
  EXPECT_EQ(b.NodeInternal.size(), 2u);
  ASSERT_NE(b.Find("a"), nullptr);
  // Find returns a pointer into the Nodes vector, here to the later duplicate.
  EXPECT_EQ(b.Find("a"), &(*b.Nodes)[2]);
  EXPECT_EQ(b.Find("a")->Name, "second");

  // The update goes through the index, so only the node the index holds gets the response and the
  // first "a" keeps "".
  b.UpdateNodeResponse("a", "out");
  EXPECT_EQ((*b.Nodes)[2].Response, "out");
  EXPECT_EQ((*b.Nodes)[0].Response, "");
}

TEST(BuilderIndex, RebuildingDropsStaleEntries) {
  Builder b = mustDecode(R"({"nodes":[{"id":"a"},{"id":"b"}]})");
  b.NormalizeNodes();
  // The vector shrinks after indexing, so the index still names "b".
  b.Nodes->pop_back();
  // Rebuilding from the current vector removes "b" and keeps "a" pointing at its element.
  b.NormalizeNodes();
  EXPECT_EQ(b.NodeInternal.size(), 1u);
  EXPECT_EQ(b.Find("b"), nullptr);
  EXPECT_EQ(b.Find("a"), &(*b.Nodes)[0]);
}

TEST(NodeKinds, MatchedExactly) {
  // Every node-kind constant that the flow code compares against.
  const std::vector<std::string_view> known = {
      constants::Start,    constants::End,        constants::EndPoint,   constants::Transform,
      constants::Router,   constants::Parallel,   constants::EndParallel, constants::ForNode,
      constants::EndForNode, constants::WritePython, constants::CalcPython,
  };
  // "Calc Python" is the only kind here with a space in it.
  EXPECT_EQ(constants::CalcPython, "Calc Python");
  EXPECT_EQ(constants::Start, "Start");
  // Near misses by case, spacing or letters, and the empty string, must equal no known kind, since
  // kinds are compared byte for byte.
  for (std::string_view unknown : {"CalcPython", "start", "Calc  Python", "calc python", "END", "Endpoint", ""}) {
    for (std::string_view kind : known) EXPECT_NE(kind, unknown);
  }
}

// ---- recorded times and responses -------------------------------------------------------------

TEST(BuilderRecording, ResponseWithoutStartClampsElapsedToTheLargestDuration) {
  // The node gets a response without UpdateNodeTime ever being called.
  Builder b = mustDecode(R"({"nodes":[{"id":"a"}]})");
  b.NormalizeNodes();
  b.UpdateNodeResponse("a", "text");
  const Nodes& n = (*b.Nodes)[0];
  EXPECT_EQ(n.Response, "text");
  // StartedAt is still the zero time, and the span from it to now does not fit, so Elapsed holds
  // the largest int64 count.
  EXPECT_EQ(n.Elapsed.count(), std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(n.StartedAt.IsZero());
  // RecordedResponse returns the text that UpdateNodeResponse stored on the node.
  EXPECT_EQ(b.RecordedResponse(n), "text");
  // The clamped Elapsed is written as the full integer 9223372036854775807.
  EXPECT_NE(mustEncode(b).find(R"("Response":"text","Request":"","StartedAt":"0001-01-01T00:00:00Z","Elapsed":9223372036854775807)"),
            std::string::npos);
}

TEST(BuilderRecording, ResponseAfterStartMeasuresFromIt) {
  Builder b = mustDecode(R"({"nodes":[{"id":"a"},{"id":"b"}]})");
  b.NormalizeNodes();
  // Captured before UpdateNodeTime, so the recorded start can be checked against it.
  json::Time before = json::Time::Now();
  b.UpdateNodeTime("a");
  // The call order is time then response: Elapsed is measured from the StartedAt that
  // UpdateNodeTime set.
  b.UpdateNodeResponse("a", "r");
  const Nodes& n = (*b.Nodes)[0];
  EXPECT_FALSE(n.StartedAt.IsZero());
  // json::Sub gives StartedAt minus before, which cannot be negative here.
  EXPECT_GE(json::Sub(n.StartedAt, before).count(), 0);
  EXPECT_GE(n.Elapsed.count(), 0);
  // The one-hour limit is only a loose sanity bound on a call made straight after the start.
  EXPECT_LT(n.Elapsed, std::chrono::hours(1));
  EXPECT_EQ(n.Response, "r");
  // The other node is untouched.
  EXPECT_TRUE((*b.Nodes)[1].StartedAt.IsZero());
  EXPECT_EQ((*b.Nodes)[1].Elapsed.count(), 0);

  // The start time is written as RFC 3339 and reads back to the same instant.
  Builder back = mustDecode(mustEncode(b));
  // The written time keeps enough precision that decoding restores the same instant, and Elapsed
  // is kept too.
  EXPECT_EQ((*back.Nodes)[0].StartedAt, n.StartedAt);
  EXPECT_EQ((*back.Nodes)[0].Elapsed, n.Elapsed);
}

TEST(BuilderRecording, UnknownIdChangesNothing) {
  Builder b = mustDecode(kSmallDocument);
  b.NormalizeNodes();
  // An unknown id and the empty id are both ignored without error.
  b.UpdateNodeTime("missing");
  b.UpdateNodeResponse("missing", "x");
  b.UpdateNodeResponse("", "x");
  EXPECT_EQ(mustEncode(b), kSmallDocumentWritten);

  Builder unindexed = mustDecode(kSmallDocument);  // no NormalizeNodes: nothing is found
  // Updates find nodes only through the index, so before NormalizeNodes even the existing id "s"
  // is not found.
  unindexed.UpdateNodeTime("s");
  unindexed.UpdateNodeResponse("s", "x");
  EXPECT_EQ(mustEncode(unindexed), kSmallDocumentWritten);
}

// ---- typed node configs -------------------------------------------------------------------------

TEST(NodeTyped, MissingOrNullConfigGivesAnEmptyRecord) {
  // The node has no config key in the first text and "config":null in the second.
  for (const char* text : {R"({"nodes":[{"id":"a"}]})", R"({"nodes":[{"id":"a","config":null}]})"}) {
    Builder b = mustDecode(text);
    const Nodes& n = onlyNode(b);
    // Each typed record comes back default-constructed with no error: empty strings, empty lists.
    Result<StartConfig> start = utils::GetNodeTyped<StartConfig>(n);
    ASSERT_TRUE(start.ok()) << text;
    EXPECT_EQ(start->Payload, "");
    Result<RouterConfig> router = utils::GetNodeTyped<RouterConfig>(n);
    ASSERT_TRUE(router.ok());
    EXPECT_TRUE(router->Routes.empty());
    Result<EndPointConfig> endpoint = utils::GetNodeTyped<EndPointConfig>(n);
    ASSERT_TRUE(endpoint.ok());
    EXPECT_EQ(endpoint->Url, "");
    EXPECT_TRUE(utils::GetNodeTyped<ParallelConfig>(n).ok());
  }
}

TEST(NodeTyped, ConfigsOfEachShapeAreRead) {
  // "URL" in capitals still fills the Url field, and nested headers, auth and urlencoded body
  // lists are read into their own records.
  Builder b = mustDecode(
      R"({"nodes":[{"id":"a","config":{"method":"POST","URL":"http://127.0.0.1/x","headers":[{"key":"A","value":"1"}],)"
      R"("auth":{"type":"bearer","bearerToken":"t"},"body":{"mode":"urlencoded","urlencoded":[{"key":"k","value":"v"}]}}}]})");
  Result<EndPointConfig> endpoint = utils::GetNodeTyped<EndPointConfig>(onlyNode(b));
  ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
  EXPECT_EQ(endpoint->Method, "POST");
  EXPECT_EQ(endpoint->Url, "http://127.0.0.1/x");
  ASSERT_EQ(endpoint->Headers.size(), 1u);
  EXPECT_EQ(endpoint->Headers[0].Key, "A");
  EXPECT_EQ(endpoint->Auth.BearerToken, "t");
  ASSERT_EQ(endpoint->Body.UrlEncoded.size(), 1u);
  EXPECT_EQ(endpoint->Body.UrlEncoded[0].Value, "v");

  // Checks and the stop option read and write back under the names the page stores.
  const std::string checks =
      R"([{"enabled":true,"target":"json","name":"$.order.id","op":"exists","value":""},)"
      R"({"enabled":false,"target":"time","name":"","op":"lt","value":"300"},)"
      R"({"target":"status","name":"","op":"eq","value":"200"}])";
  // The checks text is spliced into the config so the encoded checks can be compared with it
  // below.
  b = mustDecode(R"({"nodes":[{"id":"a","config":{"url":"http://h/","checks":)" + checks +
                 R"(,"stopOnCheckFailure":true}}]})");
  endpoint = utils::GetNodeTyped<EndPointConfig>(onlyNode(b));
  ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
  ASSERT_EQ(endpoint->Checks.size(), 3u);
  EXPECT_EQ(endpoint->Checks[0].Name, "$.order.id");
  EXPECT_FALSE(endpoint->Checks[1].Enabled);
  // A check without "enabled" reads as true.
  EXPECT_TRUE(endpoint->Checks[2].Enabled);  // written without "enabled": on, as the page shows it
  EXPECT_TRUE(endpoint->StopOnCheckFailure);
  // The typed record is encoded and parsed again, so the comparison is between JSON values and
  // ignores key order and spacing.
  json::Value written = json::Parse(json::Encode(*endpoint).value()).value();
  json::Value expected = json::Parse(checks).value();
  // The encoder always writes "enabled", so the expected value gains it for the third check.
  expected[2]["enabled"] = true;
  EXPECT_EQ(written["checks"], expected);
  EXPECT_EQ(written["stopOnCheckFailure"], true);

  // Integer fields still take integral numbers although the config holds doubles.
  b = mustDecode(R"({"nodes":[{"id":"f","config":{"enabled":true,"lists":[{"key":"k","values":["1","2"]}],)"
                 R"("range":{"enabled":true,"start":3,"count":2},"simulation":{"minDelay":10,"maxDelay":20}}}]})");
  // 3 and 20 arrive as JSON numbers but are integral, so the integer fields accept them.
  Result<ForConfig> loop = utils::GetNodeTyped<ForConfig>(onlyNode(b));
  ASSERT_TRUE(loop.ok()) << loop.error().message();
  EXPECT_TRUE(loop->Enabled);
  ASSERT_EQ(loop->Lists.size(), 1u);
  EXPECT_EQ(loop->Lists[0].Values, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(loop->Range.Start, 3);
  EXPECT_EQ(loop->Simulation.MaxDelay, 20);

  // A capitalised "Target" key still fills the Target field.
  b = mustDecode(R"({"nodes":[{"id":"c","config":{"file":"f.py","Target":"main"}}]})");
  Result<CalcPyConfiguration> calc = utils::GetNodeTyped<CalcPyConfiguration>(onlyNode(b));
  ASSERT_TRUE(calc.ok());
  EXPECT_EQ(calc->File, "f.py");
  EXPECT_EQ(calc->Target, "main");
}

TEST(NodeTyped, ConfigOfTheWrongShapeFails) {
  struct Case {
    std::string config;
    std::string error;  // the reader's own text, unchanged
  };
  const std::vector<Case> cases = {
      {R"("text")", "json: cannot read string as object"},
      {R"([1,2])", "json: cannot read array as object"},
      {R"(5)", "json: cannot read number as object"},
      {R"({"payload":5})", R"(json: cannot read number for "payload" as string)"},
  };
  for (const Case& c : cases) {
    // Each config is placed on one node of an otherwise valid document, so only the typed read can
    // fail.
    Builder b = mustDecode(R"({"nodes":[{"id":"a","config":)" + c.config + "}]}");
    Result<StartConfig> start = utils::GetNodeTyped<StartConfig>(onlyNode(b));
    ASSERT_FALSE(start.ok()) << c.config;
    EXPECT_EQ(start.error().message(), c.error);
  }

  // mappings must be a list, so an object in its place fails the read.
  Builder b = mustDecode(R"({"nodes":[{"id":"t","config":{"mappings":{"a":1}}}]})");
  EXPECT_FALSE(utils::GetNodeTyped<TransformConfig>(onlyNode(b)).ok());
  // A config that is an array cannot be read into the Parallel record either.
  b = mustDecode(R"({"nodes":[{"id":"p","config":[]}]})");
  EXPECT_FALSE(utils::GetNodeTyped<ParallelConfig>(onlyNode(b)).ok());
  // 1.5 is not integral, so the integer field start rejects it and the error message names the
  // field.
  b = mustDecode(R"({"nodes":[{"id":"f","config":{"range":{"start":1.5}}}]})");
  Result<ForConfig> loop = utils::GetNodeTyped<ForConfig>(onlyNode(b));
  ASSERT_FALSE(loop.ok());
  EXPECT_NE(loop.error().message().find("\"start\""), std::string::npos);
}

}  // namespace
}  // namespace tulvar::models
