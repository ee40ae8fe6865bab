// The EndPoint executor against real servers on 127.0.0.1: what arrives on the
// wire, what comes back as output text, and what the flow document records.
#include "controller/endpoint.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "configuration/configuration.h"
#include "controller/http_client.h"
#include "controller/http_server.h"
#include "json/json.h"
#include "support/ports.h"
#include "models/builder.h"
#include "support/test_env.h"

namespace tulvar::controller {
namespace {

using testing::RawCaptureServer;
using testing::RecordedRequest;
using testing::RecordingServer;
using Json = json::Value;

models::Nodes endpointNode(Json config, std::string id = "ep1") {
  models::Nodes node;
  node.ID = std::move(id);
  node.Type = "EndPoint";
  node.Config = std::move(config);
  return node;
}

// A flow document holding the node (and a bystander whose record must stay as it is).
std::unique_ptr<models::Builder> documentWith(const models::Nodes& node) {
  auto doc = std::make_unique<models::Builder>();
  models::Nodes other;
  other.ID = "other";
  other.Type = "Transform";
  other.Response = "untouched";
  doc->Nodes = std::vector<models::Nodes>{node, other};
  doc->NormalizeNodes();
  return doc;
}

Json pairs(std::initializer_list<std::pair<const char*, const char*>> rows) {
  Json list = Json::array();
  for (const auto& [k, v] : rows) list.push_back({{"key", k}, {"value", v}});
  return list;
}

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { configuration::SetActive(configuration::AppConfig{}); }
  void TearDown() override {
    configuration::SetActive(configuration::AppConfig{});
    // Lets the server stop at once instead of waiting out our keep-alive connections.
    http::CloseIdleConnections();
  }

  NodeOutput run(const Json& config, const std::string& input = "", models::Builder* doc = nullptr) {
    return EndpointController{}.ExecuteNode(doc, input, endpointNode(config));
  }

  RecordingServer server;
};

TEST_F(EndpointTest, MethodAndQueryArriveAsWritten) {
  struct Case {
    const char* name;
    Json config;  // "url" is a path on the server
    std::string method;
    std::string target;
  };
  std::vector<Case> cases = {
      {"empty method is GET", {{"url", "/p"}, {"params", pairs({{"a", "1"}, {"b", "2"}})}}, "GET", "/p?a=1&b=2"},
      {"a value is one parameter", {{"url", "/p"}, {"params", pairs({{"q", "a b&c"}})}}, "GET", "/p?q=a%20b%26c"},
      {"keys are encoded too", {{"url", "/p"}, {"params", pairs({{"a=b c", "1+1"}, {"ü", "~-._"}})}}, "GET",
       "/p?a%3Db%20c=1%2B1&%C3%BC=~-._"},
      {"joins the URL's own query", {{"url", "/p?x=0"}, {"params", pairs({{"a", "1"}})}}, "GET", "/p?x=0&a=1"},
      {"after a trailing ? or &", {{"url", "/p?x=0&"}, {"params", pairs({{"a", "1"}})}}, "GET", "/p?x=0&a=1"},
      {"before the fragment", {{"url", "/p?x=0#top"}, {"params", pairs({{"a", "1"}})}}, "GET", "/p?x=0&a=1"},
      {"empty rows kept", {{"url", "/p"}, {"params", pairs({{"", ""}, {"k", ""}})}}, "GET", "/p?=&k="},
      {"URL escapes stay, % in a row encoded", {{"url", "/a%41 b?q=%20"}, {"params", pairs({{"v", "100%"}})}}, "GET",
       "/a%41%20b?q=%20&v=100%25"},
      {"no params, URL unchanged", {{"url", "/p?x=1#frag"}}, "GET", "/p?x=1"},
      {"POST", {{"method", "POST"}, {"url", "/m"}}, "POST", "/m"},
      {"PUT", {{"method", "PUT"}, {"url", "/m"}}, "PUT", "/m"},
      {"PATCH", {{"method", "PATCH"}, {"url", "/m"}}, "PATCH", "/m"},
      {"DELETE", {{"method", "DELETE"}, {"url", "/m"}}, "DELETE", "/m"},
      {"OPTIONS", {{"method", "OPTIONS"}, {"url", "/m"}}, "OPTIONS", "/m"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.config["url"] = server.Url(c.config["url"].get<std::string>());
    NodeOutput out = run(c.config);
    ASSERT_FALSE(out.Err) << out.Err.message();
    EXPECT_EQ(out.Text, "ok");
    RecordedRequest got = server.Last();
    EXPECT_EQ(got.Method, c.method);
    EXPECT_EQ(got.Target, c.target);
  }
}

// cpp-httplib refuses or skips these, so a bare socket records them.
TEST_F(EndpointTest, UncommonRequestShapesArriveAsWritten) {
  RawCaptureServer raw;
  NodeOutput out = run({{"method", "get"}, {"url", raw.Url("/lower")}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "raw-ok");
  EXPECT_EQ(raw.Last().Method, "get");

  out = run({{"method", "PROPFIND"}, {"url", raw.Url("/dav")}, {"body", {{"mode", "text"}, {"text", "<x/>"}}}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(raw.Last().Method, "PROPFIND");
  EXPECT_EQ(raw.Last().Body, "<x/>");

  out = run({{"url", raw.Url("/p?x=0")}, {"params", pairs({{"a", "1"}})}, {"headers", pairs({{"x-empty", ""}})}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(raw.Last().Target, "/p?x=0&a=1");
  EXPECT_TRUE(raw.Last().HasExact("X-Empty"));
  EXPECT_EQ(raw.Last().Values("X-Empty"), std::vector<std::string>{""});

  // Mode "none": the predecessor's output is the body, also for GET.
  out = run({{"url", raw.Url("/get-body")}, {"body", {{"mode", "none"}}}}, R"({"id":1})");
  ASSERT_FALSE(out.Err) << out.Err.message();
  RecordedRequest got = raw.Last();
  EXPECT_EQ(got.Method, "GET");
  EXPECT_EQ(got.Body, R"({"id":1})");
  EXPECT_EQ(got.Values("Content-Type"), std::vector<std::string>{"application/json"});
}

TEST_F(EndpointTest, HeaderRows) {
  struct Case {
    const char* name;
    Json headers;
    std::string key;
    std::vector<std::string> values;
  };
  std::vector<Case> cases = {
      {"key sent in canonical form", pairs({{"x-api-key", "k1"}}), "X-Api-Key", {"k1"}},
      {"repeated keys keep every value", pairs({{"X-DUP", "1"}, {"x-dup", "2"}}), "X-Dup", {"1", "2"}},
      {"content-type row replaces the default", pairs({{"content-type", "text/plain"}}), "Content-Type",
       {"text/plain"}},
      {"CONTENT-TYPE row replaces the default", pairs({{"CONTENT-TYPE", "text/xml"}}), "Content-Type", {"text/xml"}},
      {"Content-Type written exactly replaces the default", pairs({{"Content-Type", "text/plain"}}), "Content-Type",
       {"text/plain"}},
      {"default without rows", Json::array(), "Content-Type", {"application/json"}},
      {"own User-Agent wins", pairs({{"user-agent", "probe/1"}}), "User-Agent", {"probe/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeOutput out = run({{"method", "POST"}, {"url", server.Url("/h")}, {"headers", c.headers}}, "{}");
    ASSERT_FALSE(out.Err) << out.Err.message();
    RecordedRequest got = server.Last();
    EXPECT_TRUE(got.HasExact(c.key));
    EXPECT_EQ(got.Values(c.key), c.values);
  }
}

TEST_F(EndpointTest, ClientDefaultsAndFramingStayOurs) {
  // A hand-written Content-Length must not cut the body short on the wire, and a
  // large body goes out at once, without waiting for "100 Continue".
  const std::string big(2 << 20, 'x');
  NodeOutput out = run({{"method", "POST"},
                        {"url", server.Url("/len")},
                        {"headers", pairs({{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}})}},
                       big);
  ASSERT_FALSE(out.Err) << out.Err.message();
  RecordedRequest got = server.Last();
  EXPECT_EQ(got.Body, big);
  EXPECT_EQ(got.Values("Content-Length"), std::vector<std::string>{std::to_string(big.size())});
  EXPECT_FALSE(got.Has("Transfer-Encoding"));
  EXPECT_EQ(got.Header("User-Agent"), http::UserAgent());
  EXPECT_EQ(got.Header("User-Agent").rfind("Tulvar/", 0), 0u);
  EXPECT_FALSE(got.Has("Expect"));
  EXPECT_FALSE(got.Has("Cookie"));
}

TEST_F(EndpointTest, Authentication) {
  struct Case {
    const char* name;
    Json auth;
    Json headers;
    std::string authorization;  // "" = no Authorization header expected
    std::string extraKey;
    std::string extraValue;
    std::string query;
  };
  std::vector<Case> cases = {
      {"bearer is prefixed", {{"type", "bearer"}, {"bearerToken", "abc"}}, Json::array(), "Bearer abc", "", "", ""},
      {"bearer already prefixed", {{"type", "bearer"}, {"bearerToken", "Bearer xyz"}}, Json::array(), "Bearer xyz",
       "", "", ""},
      {"basic", {{"type", "basic"}, {"basicUser", "user"}, {"basicPass", "pa:ss"}}, Json::array(),
       "Basic dXNlcjpwYTpzcw==", "", "", ""},
      {"explicit Authorization row beats basic",
       {{"type", "basic"}, {"basicUser", "u"}, {"basicPass", "p"}},
       pairs({{"authorization", "Custom t"}}), "Custom t", "", "", ""},
      {"apikey header", {{"type", "apikey"}, {"apiKeyKey", "x-key"}, {"apiKeyValue", "v1"}, {"apiKeyIn", "header"}},
       Json::array(), "", "X-Key", "v1", ""},
      {"apikey header row of the same name wins",
       {{"type", "apikey"}, {"apiKeyKey", "X-Key"}, {"apiKeyValue", "v1"}, {"apiKeyIn", "header"}},
       pairs({{"x-key", "mine"}}), "", "X-Key", "mine", ""},
      {"apikey query is escaped",
       {{"type", "apikey"}, {"apiKeyKey", "api key"}, {"apiKeyValue", "a&b=c"}, {"apiKeyIn", "query"}},
       Json::array(), "", "", "", "api%20key=a%26b%3Dc"},
      {"none", {{"type", "none"}, {"bearerToken", "abc"}}, Json::array(), "", "", "", ""},
      {"unknown type", {{"type", "Bearer"}, {"bearerToken", "abc"}}, Json::array(), "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeOutput out = run({{"url", server.Url("/auth")}, {"auth", c.auth}, {"headers", c.headers}});
    ASSERT_FALSE(out.Err) << out.Err.message();
    RecordedRequest got = server.Last();
    if (c.authorization.empty()) {
      EXPECT_FALSE(got.Has("Authorization"));
    } else {
      EXPECT_EQ(got.Values("Authorization"), std::vector<std::string>{c.authorization});
    }
    if (!c.extraKey.empty()) {
      EXPECT_TRUE(got.HasExact(c.extraKey));
      EXPECT_EQ(got.Values(c.extraKey), std::vector<std::string>{c.extraValue});
    }
    EXPECT_EQ(got.Query, c.query);
  }

  // The API key joins existing parameters with "&" and goes in front of a fragment.
  const Json key = {{"type", "apikey"}, {"apiKeyKey", "k"}, {"apiKeyValue", "v"}, {"apiKeyIn", "query"}};
  NodeOutput out = run({{"url", server.Url("/auth")}, {"params", pairs({{"a", "1"}})}, {"auth", key}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(server.Last().Target, "/auth?a=1&k=v");
  out = run({{"url", server.Url("/auth#top")}, {"auth", key}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(server.Last().Target, "/auth?k=v");
}

class BodyTest : public EndpointTest {
 protected:
  std::string writeFile(const std::string& name, const std::string& bytes) {
    std::filesystem::path p = dir / name;
    testing::writeFile(p, bytes);
    return p.string();
  }
  testing::TempDir temp_{"tulvar-endpoint"};
  std::filesystem::path dir = temp_.path();
};

TEST_F(BodyTest, ModesChooseTheBytesAndTheDefaultContentType) {
  const std::string binary("\x00\x01\xff\r\nend", 8);
  const std::string binPath = writeFile("payload.bin", binary);
  struct Case {
    const char* name;
    Json body;
    Json headers;
    std::string input;
    std::string wantBody;
    std::vector<std::string> wantType;
  };
  const std::vector<std::string> json{"application/json"};
  std::vector<Case> cases = {
      {"json field", {{"mode", "json"}, {"json", R"({"a":1})"}}, Json::array(), "running", R"({"a":1})", json},
      {"json empty takes running text", {{"mode", "json"}, {"json", ""}, {"xml", "<x/>"}}, Json::array(), "running",
       "running", json},
      {"xml keeps the json default", {{"mode", "xml"}, {"xml", "<x/>"}}, Json::array(), "running", "<x/>", json},
      {"text", {{"mode", "text"}, {"text", "plain words"}}, Json::array(), "", "plain words", json},
      {"none", {{"mode", "none"}, {"json", "{}"}}, Json::array(), "from before", "from before", json},
      {"modes compare exactly", {{"mode", "JSON"}, {"json", "{}"}}, Json::array(), "from before", "from before", json},
      {"no body at all", {{"mode", "none"}}, Json::array(), "", "", json},
      {"sparql", {{"mode", "sparql"}, {"sparql", "SELECT * WHERE {?s ?p ?o}"}}, Json::array(), "",
       "SELECT * WHERE {?s ?p ?o}", {"application/sparql-query"}},
      {"sparql empty takes running text", {{"mode", "sparql"}}, Json::array(), "run", "run", json},
      {"urlencoded", {{"mode", "urlencoded"}, {"urlencoded", pairs({{"a b", "1 2"}, {"c", "x&y=z/ñ"}})}},
       Json::array(), "", "a+b=1+2&c=x%26y%3Dz%2F%C3%B1", {"application/x-www-form-urlencoded"}},
      {"a Content-Type row still wins", {{"mode", "urlencoded"}, {"urlencoded", pairs({{"a", "1"}})}},
       pairs({{"Content-Type", "text/x-mine"}}), "", "a=1", {"text/x-mine"}},
      {"binary", {{"mode", "binary"}, {"binary", binPath}}, Json::array(), "running", binary,
       {"application/octet-stream"}},
      {"binary empty takes running text", {{"mode", "binary"}, {"binary", ""}}, Json::array(), "run", "run", json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeOutput out =
        run({{"method", "POST"}, {"url", server.Url("/body")}, {"body", c.body}, {"headers", c.headers}}, c.input);
    ASSERT_FALSE(out.Err) << out.Err.message();
    RecordedRequest got = server.Last();
    EXPECT_EQ(got.Body, c.wantBody);
    EXPECT_EQ(got.Values("Content-Type"), c.wantType);
  }
}

TEST_F(BodyTest, FormDataSendsTextAndFileParts) {
  const std::string fileBytes("line1\r\n--x\0tail", 15);
  const std::string marked = writeFile("marked.txt", fileBytes);
  const std::string typed = writeFile("typed.dat", "typed content");
  // The handler lists the parts as the server understood them.
  server.Route("/form", [](const httplib::Request& req, httplib::Response& res) {
    std::string listing;
    for (const auto& [name, part] : req.files) {
      listing += name + "|" + part.filename + "|" + part.content_type + "|" + part.content + "\n";
    }
    res.set_content(listing, "text/plain");
  });
  // A row is a file part only when the builder's "kind" or the API client's
  // "partType" says "file"; a leading "@" is just text, with or without a kind.
  Json rows = Json::array({
      {{"key", "title"}, {"value", "hello \"world\""}},
      {{"key", "upload"}, {"value", marked}, {"kind", "file"}},
      {{"key", "typed"}, {"value", typed}, {"partType", "file"}},
      {{"key", "handle"}, {"value", "@someone"}, {"partType", "text"}},
      {{"key", "mention"}, {"value", "@" + marked}},
      {{"key", "tag"}, {"value", "@x"}, {"kind", "text"}},
  });
  NodeOutput out = run({{"method", "POST"}, {"url", server.Url("/form")}, {"body", {{"mode", "formdata"}, {"formData", rows}}}},
                       "ignored running text");
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text,
            "handle|||@someone\n"
            "mention|||@" + marked + "\n"
            "tag|||@x\n"
            "title|||hello \"world\"\n"
            "typed|typed.dat|application/octet-stream|typed content\n"
            "upload|marked.txt|application/octet-stream|" + fileBytes + "\n");
  EXPECT_EQ(server.Last().Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
}

TEST_F(BodyTest, UnreadableFilesFailBeforeAnythingIsSent) {
  const std::string missing = (dir / "missing.bin").string();
  const std::string gone = "no se pudo leer el archivo \"" + missing + "\": No such file or directory";
  struct Case {
    Json body;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"mode", "binary"}, {"binary", missing}}, gone},
      {{{"mode", "formdata"}, {"formData", Json::array({{{"key", "f"}, {"value", missing}, {"kind", "file"}}})}}, gone},
      {{{"mode", "binary"}, {"binary", dir.string()}},
       "no se pudo leer el archivo \"" + dir.string() + "\": Is a directory"},
  };
  auto node = endpointNode({});
  auto doc = documentWith(node);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    NodeOutput out = run({{"method", "POST"}, {"url", server.Url("/never")}, {"body", c.body}}, "", doc.get());
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Text, out.Err.message());
    EXPECT_EQ(out.Err.message(), c.error);
  }
  EXPECT_EQ(server.Count(), 0u);
  EXPECT_EQ(doc->Find("ep1")->Response, "");
}

TEST_F(BodyTest, HeadSendsNoBodyAndReadsNone) {
  server.Route("/head", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("a body that HEAD must not wait for", "text/plain");
  });
  NodeOutput out = run({{"method", "HEAD"}, {"url", server.Url("/head")}, {"body", {{"mode", "json"}, {"json", "{}"}}}},
                       "running");
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "");
  RecordedRequest got = server.Last();
  EXPECT_EQ(got.Method, "HEAD");
  EXPECT_EQ(got.Body, "");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
}

TEST_F(EndpointTest, ErrorStatusIsASuccessAndIsRecorded) {
  server.Route("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"error":"x"})", "application/json");
  });
  models::Nodes node = endpointNode({{"method", "POST"}, {"url", server.Url("/fail")}});
  auto doc = documentWith(node);
  NodeOutput out = EndpointController{}.ExecuteNode(doc.get(), "", node);
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, R"({"error":"x"})");
  const models::Nodes* recorded = doc->Find("ep1");
  EXPECT_EQ(recorded->Response, R"({"error":"x"})");
  EXPECT_TRUE(recorded->startedMono.has_value());
  EXPECT_GT(recorded->Elapsed.count(), 0);
  EXPECT_EQ(doc->Find("other")->Response, "untouched");
  EXPECT_EQ(recorded->Request, "");
}

TEST_F(EndpointTest, BodyComesBackUnchanged) {
  const std::string bytes = std::string("  \xef\xbb\xbf padded \x00 and \xff\n", 19);
  server.Route("/raw", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/octet-stream");
  });
  NodeOutput out = run({{"url", server.Url("/raw")}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, bytes);
}

TEST_F(EndpointTest, RedirectsAreFollowedUpToTen) {
  for (int i = 1; i <= 3; ++i) {
    std::string next = i < 3 ? "/r" + std::to_string(i + 1) : "/final";
    server.Route("/r" + std::to_string(i), [next](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(next.c_str(), 302);
    });
  }
  server.Route("/final", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
  NodeOutput out = run({{"url", server.Url("/r1")}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "arrived");
  EXPECT_EQ(server.Count(), 4u);

  server.Route("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  models::Nodes node = endpointNode({{"url", server.Url("/loop")}});
  auto doc = documentWith(node);
  out = EndpointController{}.ExecuteNode(doc.get(), "", node);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Text, out.Err.message());
  EXPECT_EQ(out.Err.message(), "Get \"" + server.Url("/loop") + "\": Maximum (10) redirects followed");
  EXPECT_EQ(server.Count(), 4u + 11u);
  EXPECT_EQ(doc->Find("ep1")->Response, "");
}

TEST_F(EndpointTest, CredentialsStayBehindWhenARedirectLeavesTheOrigin) {
  // Every kind of credential, each checked on the hop's arrival: kept on the same
  // scheme, host and port, dropped for another host name or port, and once dropped
  // not sent again even when a later hop comes back.
  RecordingServer elsewhere;
  struct Auth {
    const char* name;
    Json config;
    const char* header;  // where it travels
  };
  const std::vector<Auth> auths = {
      {"bearer", {{"auth", {{"type", "bearer"}, {"bearerToken", "tok-123"}}}}, "Authorization"},
      {"basic", {{"auth", {{"type", "basic"}, {"basicUser", "ana"}, {"basicPass", "pw"}}}}, "Authorization"},
      {"apikey", {{"auth", {{"type", "apikey"}, {"apiKeyIn", "header"}, {"apiKeyKey", "x-api-key"}, {"apiKeyValue", "k1"}}}},
       "X-Api-Key"},
      {"authorization row", {{"headers", pairs({{"authorization", "Token abc"}})}}, "Authorization"},
      {"cookie row", {{"headers", pairs({{"Cookie", "session=s1"}})}}, "Cookie"},
  };
  struct Hop {
    const char* name;
    std::string target;
    bool keeps;
  };
  const std::string localhost = "http://localhost:" + std::to_string(server.Port());
  const std::vector<Hop> hops = {
      {"same origin", server.Url("/landed"), true},
      {"same origin, relative", "/landed", true},
      {"other host name", localhost + "/landed", false},
      {"other port", elsewhere.Url("/landed"), false},
      {"away and back", elsewhere.Url("/back"), false},
  };
  elsewhere.Route("/back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.Url("/landed").c_str(), 302);
  });
  for (const Hop& hop : hops) {
    server.Route("/start", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(hop.target.c_str(), 302); });
    for (const Auth& auth : auths) {
      SCOPED_TRACE(std::string(hop.name) + " / " + auth.name);
      Json config = auth.config;
      config["url"] = server.Url("/start");
      NodeOutput out = run(config);
      ASSERT_FALSE(out.Err) << out.Err.message();
      std::vector<RecordedRequest> all = server.Requests();
      for (const RecordedRequest& r : elsewhere.Requests()) all.push_back(r);
      RecordedRequest landed;
      for (const RecordedRequest& r : all) {
        if (r.Path == "/landed") landed = r;
      }
      ASSERT_EQ(landed.Path, "/landed");
      EXPECT_TRUE(server.Requests().front().Has(auth.header));
      EXPECT_EQ(landed.Has(auth.header), hop.keeps);
      server.Clear();
      elsewhere.Clear();
    }
  }
}

TEST(EndpointSecrets, ErrorTextsNeverRepeatACredential) {
  // Failing requests (nothing listens, a bad scheme, an over-long redirect chain)
  // carrying every kind of secret: the error names the URL with its password as
  // "***" and holds none of the secret values, raw or escaped.
  RecordingServer loop;
  loop.Route("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  const int closedPort = testing::FreePort();
  ASSERT_GT(closedPort, 0);
  const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
  const std::vector<std::string> canaries = {"pw-CANARY1", "tok-CANARY2", "basic-CANARY3", "q CANARY4/=", "q%20CANARY4",
                                             "hdr-CANARY5"};
  const std::vector<std::string> urls = {
      "http://ana:pw-CANARY1@" + closed + "/x",
      "ftp://ana:pw-CANARY1@" + closed + "/x",
      "http://ana:pw-CANARY1@127.0.0.1:" + std::to_string(loop.Port()) + "/loop",
  };
  const std::vector<Json> auths = {
      {{"type", "bearer"}, {"bearerToken", "tok-CANARY2"}},
      {{"type", "basic"}, {"basicUser", "ana"}, {"basicPass", "basic-CANARY3"}},
      {{"type", "apikey"}, {"apiKeyIn", "query"}, {"apiKeyKey", "key"}, {"apiKeyValue", "q CANARY4/="}},
      {{"type", "apikey"}, {"apiKeyIn", "header"}, {"apiKeyKey", "X-Key"}, {"apiKeyValue", "hdr-CANARY5"}},
  };
  for (const std::string& url : urls) {
    for (const Json& auth : auths) {
      SCOPED_TRACE(url + " " + json::Write(auth).value());
      NodeOutput out = EndpointController{}.ExecuteNode(nullptr, "", endpointNode({{"url", url}, {"auth", auth}}));
      ASSERT_TRUE(out.Err);
      EXPECT_NE(out.Err.message().find("ana:***@"), std::string::npos) << out.Err.message();
      for (const std::string& canary : canaries) {
        EXPECT_EQ(out.Err.message().find(canary), std::string::npos) << out.Err.message();
        EXPECT_EQ(out.Text.find(canary), std::string::npos) << out.Text;
      }
    }
  }
}

TEST(RedactUrl, HidesOnlyThePassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://u:p@h/x", "http://u:***@h/x"},
      {"https://u:p:q@h:8/x?y=@z", "https://u:***@h:8/x?y=@z"},
      {"http://u@h/x", "http://u@h/x"},
      {"http://h/x?a=b:c@d", "http://h/x?a=b:c@d"},
      {"http://:p@h", "http://:***@h"},
      {"no scheme", "no scheme"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::RedactUrl(in), want) << in;
}

TEST_F(EndpointTest, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    int status;
    const char* method;
    const char* wantMethod;
    const char* wantBody;
  };
  const std::vector<Case> cases = {
      {301, "POST", "GET", ""}, {302, "POST", "GET", ""},    {303, "PUT", "GET", ""},
      {302, "PUT", "PUT", "b"}, {307, "POST", "POST", "b"}, {308, "PATCH", "PATCH", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    server.Route("/from", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", c.status); });
    NodeOutput out = run({{"method", c.method}, {"url", server.Url("/from")}, {"body", {{"mode", "text"}, {"text", "b"}}}});
    ASSERT_FALSE(out.Err) << out.Err.message();
    RecordedRequest to = server.Last();
    EXPECT_EQ(to.Path, "/to");
    EXPECT_EQ(to.Method, c.wantMethod);
    EXPECT_EQ(to.Body, c.wantBody);
    server.Clear();
  }
}

TEST_F(EndpointTest, CompressedAnswerIsDecoded) {
  // gzip of {"zipped":true}
  static const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab, 0x56,
                                     0xaa, 0xca, 0x2c, 0x28, 0x48, 0x4d, 0x51, 0xb2, 0x2a, 0x29, 0x2a, 0x4d,
                                     0xad, 0x05, 0x00, 0x84, 0x28, 0xbc, 0x08, 0x0f, 0x00, 0x00, 0x00};
  server.Route("/gz", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(std::string(reinterpret_cast<const char*>(gz), sizeof gz), "application/x-test");
  });
  NodeOutput out = run({{"url", server.Url("/gz")}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, R"({"zipped":true})");
  EXPECT_NE(server.Last().Header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(EndpointTest, ConfiguredTimeLimitsCutOffASilentServer) {
  server.RouteHeld("/silent");
  configuration::AppConfig config;
  config.TimeOutBuilder = 300;
  config.TimeOutAPiClient = 250;
  configuration::SetActive(config);

  // In a flow: the builder's limit; the start is stamped, the earlier response stays.
  models::Nodes node = endpointNode({{"url", server.Url("/silent")}});
  auto doc = documentWith(node);
  doc->Find("ep1")->Response = "from an earlier run";
  NodeOutput out = EndpointController{}.ExecuteNode(doc.get(), "", node);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Text, out.Err.message());
  EXPECT_EQ(out.Err.message().rfind("Get \"" + server.Url("/silent") + "\": time limit of 300 ms exceeded: ", 0), 0u)
      << out.Err.message();
  EXPECT_TRUE(doc->Find("ep1")->startedMono.has_value());
  EXPECT_EQ(doc->Find("ep1")->Response, "from an earlier run");

  // Without a document: the API client's limit.
  out = run({{"method", "POST"}, {"url", server.Url("/silent")}});
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err.message().rfind("Post \"" + server.Url("/silent") + "\": time limit of 250 ms exceeded: ", 0), 0u)
      << out.Err.message();
  server.ReleaseHeld();
}

TEST_F(EndpointTest, UnreachablePortIsAConnectionError) {
  const int port = testing::FreePort();
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";

  NodeOutput out = run({{"method", "POST"}, {"url", url}}, "{}");
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Text, out.Err.message());
  EXPECT_EQ(out.Err.message().rfind("Post \"" + url + "\": ", 0), 0u) << out.Err.message();
  EXPECT_NE(out.Err.message().find("Connection refused"), std::string::npos) << out.Err.message();
}

TEST_F(EndpointTest, RefusedRequestsNeverReachTheServer) {
  struct Case {
    const char* name;
    Json config;  // a "url" of "SERVER" is replaced by a path on the test server
    std::string error;
  };
  const std::string url = server.Url("/x");
  std::vector<Case> cases = {
      {"empty URL", {{"method", "GET"}, {"url", ""}}, "URL cannot be empty"},
      {"config not decodable", {{"url", 5}}, ""},
      {"method not a token", {{"method", "GE T"}, {"url", url}}, "invalid method \"GE T\""},
      {"method with a line break", {{"method", "GET\r\nX: y"}, {"url", url}}, "invalid method \"GET\\x0d\\x0aX: y\""},
      {"header name not a token", {{"url", url}, {"headers", pairs({{"x bad", "1"}})}},
       "invalid header field name \"x bad\""},
      {"empty header name", {{"url", url}, {"headers", pairs({{"", "1"}})}}, "invalid header field name \"\""},
      {"header value smuggling a line", {{"url", url}, {"headers", pairs({{"x-a", "1\r\nX-Injected: 2"}})}},
       "invalid header field value for \"X-A\""},
      {"bearer token smuggling a line", {{"url", url}, {"auth", {{"type", "bearer"}, {"bearerToken", "t\nX: y"}}}},
       "invalid header field value for \"Authorization\""},
      {"URL of blanks", {{"url", "   "}}, "Get \"%20%20%20\": unsupported protocol scheme \"\""},
      {"no scheme", {{"url", "127.0.0.1/x"}}, "Get \"127.0.0.1/x\": unsupported protocol scheme \"\""},
      {"local files are not HTTP", {{"url", "file:///etc/passwd"}}, "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"unparsable URL", {{"url", "http://[::1/x"}}, "parse \"http://[::1/x\": Bad IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Nodes node = endpointNode(c.config);
    auto doc = documentWith(node);
    NodeOutput out = EndpointController{}.ExecuteNode(doc.get(), "body", node);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Text, out.Err.message());
    if (!c.error.empty()) {
      EXPECT_EQ(out.Err.message(), c.error);
    }
    EXPECT_EQ(doc->Find("ep1")->Response, "");
  }
  EXPECT_EQ(server.Count(), 0u);
}

TEST_F(EndpointTest, ApiClientCallWithoutDocument) {
  server.Route("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got:" + req.body, "text/plain");
  });
  NodeOutput out = run({{"method", "POST"}, {"url", server.Url("/echo")}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "got:");
  EXPECT_EQ(server.Last().Body, "");

  out = run({{"method", "POST"}, {"url", server.Url("/echo")}, {"body", {{"mode", "json"}, {"json", "[1]"}}}});
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "got:[1]");
}

TEST_F(EndpointTest, SequentialCallsReuseOneConnection) {
  for (int i = 0; i < 3; ++i) {
    NodeOutput out = run({{"method", i == 1 ? "POST" : "GET"}, {"url", server.Url("/again")}}, "x");
    ASSERT_FALSE(out.Err) << out.Err.message();
  }
  std::vector<RecordedRequest> got = server.Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].RemotePort, got[0].RemotePort);
  EXPECT_EQ(got[2].RemotePort, got[0].RemotePort);
}

TEST_F(EndpointTest, ConcurrentCallsKeepTheirOwnAnswers) {
  server.Route("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  constexpr int kThreads = 6;
  constexpr int kCalls = 25;
  std::vector<std::string> mismatches[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EndpointController controller;
      for (int i = 0; i < kCalls; ++i) {
        std::string body = "t" + std::to_string(t) + "-" + std::to_string(i);
        NodeOutput out = controller.ExecuteNode(
            nullptr, body, endpointNode({{"method", "POST"}, {"url", server.Url("/echo")}}));
        if (out.Err || out.Text != body) mismatches[t].push_back(body + " -> " + out.Text);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(mismatches[t].empty()) << mismatches[t].front();
  EXPECT_EQ(server.Count(), static_cast<std::size_t>(kThreads * kCalls));
}

// A pooled handle keeps what every request shares and serves request after request:
// whatever the one before it was (another method, a body or none, a header of the
// caller's own, a transfer abandoned half-way), a request arrives exactly as it does
// from a handle that never sent anything.
TEST(HttpClientPool, ARequestArrivesTheSameWhateverTheHandleSentBefore) {
  RawCaptureServer raw;
  struct Shape {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<Shape> shapes = {
      {"GET", "GET", std::nullopt, {}},
      {"HEAD", "HEAD", std::nullopt, {}},
      {"POST with a body", "POST", "{\"a\":1}", {{"Content-Type", "application/json"}}},
      {"PUT without a body", "PUT", std::nullopt, {}},
      {"DELETE with a body", "DELETE", "gone", {{"X-Why", "test"}}},
      {"own Accept-Encoding and Expect", "GET", std::nullopt, {{"Accept-Encoding", "identity"}, {"Expect", "x"}}},
      {"lower-case method", "get", std::nullopt, {}},
      {"OPTIONS", "OPTIONS", std::nullopt, {{"Authorization", "Bearer t"}}},
  };
  auto send = [&](const Shape& s, const std::atomic<bool>* cancel = nullptr) {
    Result<http::Request> request = http::NewRequest(s.method, raw.Url("/shape"), s.body);
    EXPECT_TRUE(request) << s.name;
    if (!request) return Result<http::Response>(request.error());
    for (const auto& [k, v] : s.headers) request->AddHeader(k, v);
    request->Cancel = cancel;
    return http::Do(*request);
  };
  auto same = [](const RecordedRequest& a, const RecordedRequest& b) {
    return a.Method == b.Method && a.Target == b.Target && a.Headers == b.Headers && a.Body == b.Body;
  };

  // Each shape from a handle of its own.
  std::vector<RecordedRequest> fresh;
  for (const Shape& s : shapes) {
    http::CloseIdleConnections();
    Result<http::Response> got = send(s);
    ASSERT_TRUE(got) << s.name << ": " << got.error().message();
    fresh.push_back(raw.Last());
  }
  // Then one after the other on one handle, forwards and backwards, with a transfer
  // abandoned before each.
  const std::atomic<bool> cancelled{true};
  std::vector<size_t> order(shapes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<size_t> backwards(order.rbegin(), order.rend());
  order.insert(order.end(), backwards.begin(), backwards.end());
  http::CloseIdleConnections();
  for (size_t i : order) {
    SCOPED_TRACE(shapes[i].name);
    EXPECT_FALSE(send(shapes[(i + 3) % shapes.size()], &cancelled));
    Result<http::Response> got = send(shapes[i]);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Body, shapes[i].method == "HEAD" ? "" : "raw-ok");
    EXPECT_TRUE(same(raw.Last(), fresh[i])) << raw.Last().Method << " " << raw.Last().Body;
  }
}

TEST(HttpClientText, CanonicalKeysAndUrlEncoding) {
  struct KeyCase {
    std::string in, out;
  };
  for (const KeyCase& c : std::vector<KeyCase>{{"x-api-key", "X-Api-Key"},
                                               {"CONTENT-TYPE", "Content-Type"},
                                               {"etag", "Etag"},
                                               {"x--y", "X--Y"},
                                               {"-a", "-A"},
                                               {"x_y", "X_y"},
                                               {"bad key", "bad key"},
                                               {"ñandú", "ñandú"}}) {
    EXPECT_EQ(http::CanonicalHeaderKey(c.in), c.out) << c.in;
  }
  EXPECT_EQ(http::EncodeUrl("http://h/a b?q=\"x\"&r={1}|ñ#f g"),
            "http://h/a%20b?q=%22x%22&r=%7B1%7D%7C%C3%B1#f%20g");
  EXPECT_EQ(http::EncodeUrl("http://h/%41%zz%4"), "http://h/%41%25zz%254");
  EXPECT_EQ(http::EncodeUrl("http://u:p@h:8/p;x=1?a[]=1&b=(2)*!$',+~"), "http://u:p@h:8/p;x=1?a[]=1&b=(2)*!$',+~");
}

}  // namespace
}  // namespace tulvar::controller
