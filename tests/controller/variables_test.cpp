// Variables in what an EndPoint sends, against a recording server: every field and
// body mode, a loop whose placeholders come first, names nothing defines, and
// sensitive values kept out of error texts.
#include "controller/variables.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configuration/configuration.h"
#include "configuration/environments.h"
#include "controller/endpoint.h"
#include "controller/flow_fixture.h"
#include "controller/http_client.h"
#include "controller/http_server.h"
#include "controller/node.h"
#include "json/json.h"
#include "support/ports.h"
#include "support/test_env.h"
#include "utils/crypto.h"

namespace tulvar::controller {
namespace {

using testing::RecordedRequest;
using Json = json::Value;

// Builds the single node the fixture sends. The type is always "EndPoint" and the ID and name are
// fixed, so only `config` differs between cases.
models::Nodes endpointNode(Json config) {
  models::Nodes node;
  node.ID = "ep1";
  node.Name = "llamada";
  node.Type = "EndPoint";
  node.Config = std::move(config);
  return node;
}

// Each test gets a fresh temp home, a recording server and a RunContext. The second member of each
// variable pair is true only for TOKEN, PASS and KEYVAL, the three values the error test expects
// to see masked.
class VariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file must exist before FILE points at it. The formdata and binary cases expect
    // "file-bytes" read from it.
    writeFile(home_.Root() / "upload.bin", "file-bytes");
    // BASE is the recording server's own base, so any URL written as {{BASE}}/... reaches the
    // server that records it.
    utils::Variables vars = {
        {"BASE", {server_.Base(), false}},
        {"SEG", {"items", false}},
        {"METHOD", {"PUT", false}},
        {"QK", {"q", false}},
        {"QV", {"v1", false}},
        {"HNAME", {"x-trace", false}},
        {"HVAL", {"trace-1", false}},
        {"TOKEN", {"tok-1", true}},
        {"USER", {"ana", false}},
        {"PASS", {"pw-1", true}},
        {"KEYNAME", {"X-Api-Key", false}},
        {"KEYVAL", {"key-1", true}},
        {"BODY", {"payload", false}},
        {"FILE", {(home_.Root() / "upload.bin").string(), false}},
    };
    // The loop test calls SetVariables again with a smaller set of its own.
    ctx_.SetVariables(std::move(vars));
  }
  // Each test starts a new recording server, so pooled idle connections are dropped after every
  // test.
  void TearDown() override { http::CloseIdleConnections(); }

  // Runs the EndPoint controller directly on ctx_, without a flow. Failures come back in `Err` and
  // the response body in `Text`.
  NodeOutput send(Json config) { return EndpointController{}.ExecuteNode(ctx_, nullptr, "", endpointNode(config)); }
  static void writeFile(const std::filesystem::path& p, const std::string& s) { testing::writeFile(p, s); }

  // Members are built in declaration order, so home_ exists before SetUp writes into it.
  testing::TempHome home_{"tulvar-vars"};
  testing::RecordingServer server_;
  RunContext ctx_;
};

TEST_F(VariablesTest, EveryFieldAndBodyModeIsSentWithItsValues) {
  struct Case {
    const char* name;
    Json config;  // "url" defaults to {{BASE}}/x
    // `check` gets the single request the server recorded and the text the node returned.
    std::function<void(const RecordedRequest&, const std::string& answer)> check;
  };
  // Each case puts references in one field or body mode. For example, urlencoded turns "{{BODY}}
  // x" into "payload x", which goes out as "q=payload+x".
  const Case cases[] = {
      {"method, url and params",
       {{"method", "{{METHOD}}"}, {"url", "{{BASE}}/{{ SEG }}"}, {"params", {{{"key", "{{QK}}"}, {"value", "{{QV}}"}}}}},
       [](const RecordedRequest& r, const std::string&) {
         // "{{ SEG }}" has spaces inside the braces and still resolves to "items". The params
         // entry adds "?q=v1".
         EXPECT_EQ(r.Method, "PUT");
         EXPECT_EQ(r.Target, "/items?q=v1");
       }},
      {"header name and value",
       {{"headers", {{{"key", "{{HNAME}}"}, {"value", "{{HVAL}}"}}}}},
       [](const RecordedRequest& r, const std::string&) {
         // Here the header name itself comes from a variable, not only its value.
         EXPECT_TRUE(r.HasExact("X-Trace"));
         EXPECT_EQ(r.Header("X-Trace"), "trace-1");
       }},
      {"bearer", {{"auth", {{"type", "bearer"}, {"bearerToken", "{{TOKEN}}"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1"); }},
      {"basic", {{"auth", {{"type", "basic"}, {"basicUser", "{{USER}}"}, {"basicPass", "{{PASS}}"}}}},
       [](const RecordedRequest& r, const std::string&) {
         // USER and PASS are joined as "ana:pw-1" before encoding, so both must be resolved first.
         EXPECT_EQ(r.Header("Authorization"), "Basic " + utils::Base64Encode("ana:pw-1"));
       }},
      {"api key in a header",
       {{"auth", {{"type", "apikey"}, {"apiKeyIn", "header"}, {"apiKeyKey", "{{KEYNAME}}"}, {"apiKeyValue", "{{KEYVAL}}"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Header("X-Api-Key"), "key-1"); }},
      {"api key in the query",
       {{"auth", {{"type", "apikey"}, {"apiKeyIn", "query"}, {"apiKeyKey", "{{QK}}"}, {"apiKeyValue", "{{KEYVAL}}"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Query, "q=key-1"); }},
      {"json", {{"method", "POST"}, {"body", {{"mode", "json"}, {"json", "{\"v\":\"{{BODY}}\"}"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Body, "{\"v\":\"payload\"}"); }},
      {"xml", {{"method", "POST"}, {"body", {{"mode", "xml"}, {"xml", "<v>{{BODY}}</v>"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Body, "<v>payload</v>"); }},
      {"text", {{"method", "POST"}, {"body", {{"mode", "text"}, {"text", "v={{BODY}}"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Body, "v=payload"); }},
      {"sparql", {{"method", "POST"}, {"body", {{"mode", "sparql"}, {"sparql", "SELECT {{BODY}}"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Body, "SELECT payload"); }},
      {"urlencoded",
       {{"method", "POST"}, {"body", {{"mode", "urlencoded"}, {"urlencoded", {{{"key", "{{QK}}"}, {"value", "{{BODY}} x"}}}}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Body, "q=payload+x"); }},
      {"formdata",
       {{"method", "POST"},
        {"url", "{{BASE}}/form"},
        {"body",
         {{"mode", "formdata"},
          {"formData",
           {{{"key", "{{QK}}"}, {"value", "{{BODY}}"}}, {{"key", "up"}, {"value", "{{FILE}}"}, {"kind", "file"}}}}}}},
       [](const RecordedRequest&, const std::string& answer) {
         // The answer lists parts as name|filename|content. The text field has no filename. The
         // file part carries the base name of the resolved FILE path and that file's bytes.
         EXPECT_EQ(answer, "q||payload;up|upload.bin|file-bytes;");
       }},
      {"binary", {{"method", "POST"}, {"body", {{"mode", "binary"}, {"binary", "{{FILE}}"}}}},
       [](const RecordedRequest& r, const std::string&) { EXPECT_EQ(r.Body, "file-bytes"); }},
  };
  // The server reads a multipart body into parts and lists them in its answer.
  server_.Route("/form", [](const httplib::Request& req, httplib::Response& res) {
    // req.files is a multimap keyed by field name, so "q" is listed before "up" whatever order the
    // parts were sent in.
    std::string parts;
    for (const auto& [name, part] : req.files) parts += name + "|" + part.filename + "|" + part.content + ";";
    res.set_content(parts, "text/plain");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json config = c.config;
    // Cases state a url only when they need another path; formdata needs /form, where the listing
    // route lives.
    if (!config.contains("url")) config["url"] = "{{BASE}}/x";
    // Clearing per case keeps Count() at 1 and makes Last() this case's request.
    server_.Clear();
    NodeOutput out = send(config);
    // SCOPED_TRACE names the case, and the first failing ASSERT ends the whole test.
    ASSERT_FALSE(out.Err) << out.Err.message();
    ASSERT_EQ(server_.Count(), 1u);
    c.check(server_.Last(), out.Text);
  }
  // Every reference used across all cases was defined, so ctx_ noted none.
  EXPECT_TRUE(ctx_.UndefinedNames().empty());
}

TEST_F(VariablesTest, NamesNothingDefinesAreSentAsWrittenAndNoted) {
  // "{{ nope }}" and "{{missing}}" are undefined. "{{\"c\":1}}" is nested JSON braces, not a name.
  NodeOutput out = send({{"method", "POST"},
                         {"url", "{{BASE}}/x"},
                         {"headers", {{{"key", "X-Tag"}, {"value", "{{ nope }}"}}}},
                         {"body", {{"mode", "json"}, {"json", "{\"a\":\"{{missing}}\",\"b\":{{\"c\":1}}}"}}}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  // An unresolved reference is sent exactly as written, spaces inside the braces included.
  EXPECT_EQ(server_.Last().Header("X-Tag"), "{{ nope }}");
  EXPECT_EQ(server_.Last().Body, "{\"a\":\"{{missing}}\",\"b\":{{\"c\":1}}}");
  // Noted names are trimmed of spaces. The expected order is alphabetical, not the order of the
  // fields. The JSON braces produce no entry.
  EXPECT_EQ(ctx_.UndefinedNames(), (std::vector<std::string>{"missing", "nope"}));

  // A config without references goes out exactly as before.
  server_.Clear();
  // A URL given without {{BASE}} and a body of "{{}}" hold nothing to resolve.
  ASSERT_FALSE(send({{"method", "POST"}, {"url", server_.Url("/plain")}, {"body", {{"mode", "text"}, {"text", "{{}}"}}}}).Err);
  EXPECT_EQ(server_.Last().Body, "{{}}");
}

TEST_F(VariablesTest, ErrorTextsShowSensitiveValuesAsStars) {
  // Nothing listens on a free port, so each send below ends with Err.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::FreePort());
  struct Case {
    const char* name;
    Json config;
  };
  // Secrets sit in the path, in an escaped query (two values joined by a space), and in a file
  // name that cannot be opened.
  const Case cases[] = {
      {"in the path", {{"url", dead + "/{{TOKEN}}/{{SEG}}"}}},
      {"in the query, escaped",
       {{"url", dead + "/x"}, {"auth", {{"type", "apikey"}, {"apiKeyIn", "query"}, {"apiKeyKey", "k"}, {"apiKeyValue", "{{PASS}} {{KEYVAL}}"}}}}},
      {"in a file name", {{"url", dead + "/x"}, {"method", "POST"}, {"body", {{"mode", "binary"}, {"binary", "/nonexistent/{{KEYVAL}}"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeOutput out = send(c.config);
    ASSERT_TRUE(out.Err);
    // Both the error text and the returned text are checked for every sensitive value, not only
    // the one the case uses.
    for (const char* secret : {"tok-1", "pw-1", "key-1"}) {
      EXPECT_EQ(out.Err.message().find(secret), std::string::npos) << out.Err.message();
      EXPECT_EQ(out.Text.find(secret), std::string::npos) << out.Text;
    }
    // Requiring "***" shows the value was masked rather than silently dropped.
    EXPECT_NE(out.Err.message().find("***"), std::string::npos) << out.Err.message();
  }
}

TEST_F(VariablesTest, ALoopPutsItsPlaceholdersInFirstThenTheVariables) {
  // Only ENV and BASE are needed here.
  ctx_.SetVariables({{"ENV", {"dev", false}}, {"BASE", {server_.Base(), false}}});
  // The loop's key is "item", written without braces. For the second value the body first becomes
  // "v={{ENV}}-b", and then ENV resolves it to "v=dev-b".
  models::Builder doc =
      testing::Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"lists": [{"key": "item", "values": ["a", "{{ENV}}-b"]}], "mainList": "item"})")
          .Node("b", "EndPoint",
                R"({"method":"POST","url":"{{BASE}}/loop","body":{"mode":"text","text":"v=item&env={{ENV}}&t={{$guid}}"}})")
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Chain({"s", "f", "b", "ef", "e"})
          .Build();
  Result<std::string> out = RunFlow(doc, ctx_);
  ASSERT_TRUE(out) << out.error().message();
  std::vector<std::string> bodies;
  for (const RecordedRequest& r : server_.Requests()) bodies.push_back(r.Body);
  // One request per list value.
  ASSERT_EQ(bodies.size(), 2u);
  // Only the part before "&t=" is compared, because the guid differs per request.
  EXPECT_EQ(bodies[0].substr(0, bodies[0].find("&t=")), "v=a&env=dev");
  EXPECT_EQ(bodies[1].substr(0, bodies[1].find("&t=")), "v=dev-b&env=dev");
  // $guid is generated anew for each request, not once per flow.
  EXPECT_NE(bodies[0].substr(bodies[0].find("&t=")), bodies[1].substr(bodies[1].find("&t="))) << "a guid per request";
  // No "{{" may remain once both placeholders and variables have been applied.
  EXPECT_EQ(bodies[0].find("{{"), std::string::npos);
}

// FindUndefined scans a flow without sending anything. Only BASE is defined here.
TEST(FindUndefined, NamesTheNodeAndTheVariableButNotBuiltInsOrPlaceholders) {
  models::Builder doc =
      testing::Flow()
          .Node("f", "ForNode", R"({"lists": [{"key": "{{id}}", "values": ["1"]}], "mainList": "{{id}}"})")
          .Node("a", "EndPoint", R"({"url":"{{BASE}}/{{id}}","headers":[{"key":"T","value":"{{$guid}} {{TOKEN}}"}]})")
          .Node("b", "EndPoint", R"({"url":"{{BASE}}","auth":{"type":"bearer","bearerToken":"{{ TOKEN }}"}})")
          .Node("t", "Transform", R"({"mappings":[{"sourceNodeId":"a","input":"{{NOT_A_REQUEST}}","output":"x"}]})")
          .Build();
  // {{id}} is the ForNode's own placeholder, and $guid is built in, so neither is reported. "{{
  // TOKEN }}" is reported as "TOKEN", and the Transform's input is not reported.
  const std::vector<UndefinedReference> found = FindUndefined(doc, {{"BASE", {"http://h", false}}});
  std::vector<std::string> got;
  // The expected strings show that nodes built this way have a name equal to their ID.
  for (const UndefinedReference& r : found) got.push_back(r.NodeID + " " + r.NodeName + " " + r.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"a a TOKEN", "b b TOKEN"}));
}

}  // namespace
}  // namespace tulvar::controller
