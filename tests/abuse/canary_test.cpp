// Failing requests that carry canary secrets of every kind, run through tulvar-run
// and through tulvar-serve: no byte the programs write (standard output and error,
// answers, files in their home and working folder) holds one of them.
#include <gtest/gtest.h>

#include "abuse/serve_abuse.h"
#include "controller/http_server.h"
#include "json/json.h"
#include "support/ports.h"
#include "support/test_env.h"

namespace tulvar::abuse {
namespace {

const std::vector<std::string> kCanaries = {"pw-CANARY1",  "tok-CANARY2", "basic-CANARY3", "q CANARY4",
                                            "q%20CANARY4", "hdr-CANARY5", "cookie-CANARY6", "var-CANARY7",
                                            "var-CANARY8", "var CANARY9", "var%20CANARY9"};

// EndPoint nodes that all fail to connect, one per kind of credential, each URL
// with a password.
std::vector<json::Value> secretNodes() {
  const std::string url = "http://ana:pw-CANARY1@127.0.0.1:" + std::to_string(testing::FreePort()) + "/x";
  const std::vector<json::Value> auths = {
      {{"type", "bearer"}, {"bearerToken", "tok-CANARY2"}},
      {{"type", "basic"}, {"basicUser", "ana"}, {"basicPass", "basic-CANARY3"}},
      {{"type", "apikey"}, {"apiKeyIn", "query"}, {"apiKeyKey", "key"}, {"apiKeyValue", "q CANARY4"}},
      {{"type", "apikey"}, {"apiKeyIn", "header"}, {"apiKeyKey", "X-Key"}, {"apiKeyValue", "hdr-CANARY5"}},
  };
  std::vector<json::Value> nodes;
  for (std::size_t i = 0; i < auths.size(); ++i) {
    json::Value headers = json::Value::array({{{"key", "Cookie"}, {"value", "s=cookie-CANARY6"}}});
    nodes.push_back({{"id", "ep" + std::to_string(i)},
                     {"type", "EndPoint"},
                     {"name", "ep"},
                     {"config", {{"method", "GET"}, {"url", url}, {"auth", auths[i]}, {"headers", headers}}}});
  }
  return nodes;
}

std::string secretFlow() {
  json::Value nodes = json::Value::array({{{"id", "start"}, {"type", "Start"}, {"config", {{"payload", "{}"}}}}});
  json::Value edges = json::Value::array();
  std::string previous = "start";
  for (json::Value& node : secretNodes()) {
    const std::string id = node["id"].get<std::string>();
    edges.push_back({{"id", "e-" + id}, {"from", previous}, {"to", id}});
    nodes.push_back(std::move(node));
    previous = id;
  }
  nodes.push_back({{"id", "end"}, {"type", "End"}});
  edges.push_back({{"id", "e-end"}, {"from", previous}, {"to", "end"}});
  return json::Write(json::Value{{"id", ""}, {"name", "secretos"}, {"nodes", nodes}, {"edges", edges}}).value();
}

// Every canary found in the given texts and in the files under root, as "where: canary".
std::vector<std::string> leaks(const std::map<std::string, std::string>& texts, const fs::path& root) {
  std::map<std::string, std::string> all = texts;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) all[entry.path().string()] = testing::readFile(entry.path());
  }
  std::vector<std::string> found;
  for (const auto& [where, text] : all) {
    for (const std::string& canary : kCanaries) {
      if (text.find(canary) != std::string::npos) found.push_back(where + ": " + canary);
    }
  }
  return found;
}

TEST(Canaries, TulvarRunPrintsTheFailureWithoutASecret) {
  char pattern[] = "/tmp/tulvar-canary-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "home");
  const fs::path flow = root / "flow.json";
  std::ofstream(flow) << secretFlow();
  const std::string command = "cd " + root.string() + " && HOME=" + (root / "home").string() +
                              " XDG_CONFIG_HOME=" + (root / "home" / ".config").string() + " " +
                              binary("tulvar-run") + " flow.json > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = testing::readFile(root / "err.txt");
  // The failure is reported, with the URL's user name and its password hidden.
  EXPECT_NE(err.find("ana:***@127.0.0.1"), std::string::npos) << err;
  fs::remove(flow);  // the input holds the secrets, of course
  EXPECT_EQ(leaks({}, root), std::vector<std::string>{});
  fs::remove_all(root);
}

TEST(Canaries, TulvarServeAnswersAndLogsFailuresWithoutASecret) {
  ServeProcess serve;
  ASSERT_TRUE(serve.Ready());
  auto exchange = [&](const std::string& request) {
    int fd = connectTo(serve.Port(), true);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  };
  std::map<std::string, std::string> answers;
  for (const json::Value& node : secretNodes()) {
    const std::string id = node["id"].get<std::string>();
    const std::string answer = exchange(serve.Call("RunEndpoint", "[" + json::Write(node).value() + "]"));
    EXPECT_NE(answer.find("ana:***@127.0.0.1"), std::string::npos) << answer;
    answers["RunEndpoint " + id] = answer;
  }
  answers["RunFlow"] = exchange(serve.Call("RunFlow", "[" + secretFlow() + "]"));
  EXPECT_NE(answers["RunFlow"].find("ana:***@127.0.0.1"), std::string::npos) << answers["RunFlow"];
  // Give the log lines of the last calls time to land before looking.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(testing::readFile(serve.Root() / "stderr.txt").find("error en RunEndpoint"), std::string::npos);
  EXPECT_EQ(leaks(answers, serve.Root()), std::vector<std::string>{});
}

// ---- sensitive variables ----
// TOKEN, PASS and KEY are sensitive variables; the requests name them only.

json::Value variableNode(const std::string& id, const std::string& url, json::Value auth) {
  return {{"id", id},
          {"type", "EndPoint"},
          {"name", id},
          {"config", {{"method", "GET"}, {"url", url}, {"auth", std::move(auth)}}}};
}

// Requests that fail: to a port nobody listens on, and through a redirect to one.
std::vector<json::Value> variableNodes(const std::string& redirecting) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::FreePort());
  return {
      variableNode("bearer", dead + "/{{TOKEN}}", {{"type", "bearer"}, {"bearerToken", "{{TOKEN}}"}}),
      variableNode("basic", dead + "/b?p={{PASS}}", {{"type", "basic"}, {"basicUser", "ana"}, {"basicPass", "{{ PASS }}"}}),
      variableNode("apikey", dead + "/k",
                   {{"type", "apikey"}, {"apiKeyIn", "query"}, {"apiKeyKey", "key"}, {"apiKeyValue", "{{KEY}}"}}),
      variableNode("redirected", redirecting + "/redirect?t={{TOKEN}}&k={{KEY}}",
                   {{"type", "bearer"}, {"bearerToken", "{{TOKEN}}"}}),
  };
}

// A loop whose measured EndPoints are the failing requests, then one that fails the run.
std::string variableFlow(const std::vector<json::Value>& measured) {
  json::Value nodes = json::Value::array({
      {{"id", "start"}, {"type", "Start"}, {"config", {{"payload", "{}"}}}},
      {{"id", "loop"}, {"type", "ForNode"}, {"name", "loop"},
       {"config", {{"mainList", "config.i"}, {"measureTimes", true}, {"range", {{"enabled", true}, {"start", 0}, {"count", 2}}}}}},
      {{"id", "endloop"}, {"type", "EndForNode"}},
      {{"id", "end"}, {"type", "End"}},
  });
  json::Value edges = json::Value::array({{{"id", "a"}, {"from", "start"}, {"to", "loop"}},
                                          {{"id", "b"}, {"from", "loop"}, {"to", "endloop"}},
                                          {{"id", "c"}, {"from", "endloop"}, {"to", "last"}},
                                          {{"id", "d"}, {"from", "last"}, {"to", "end"}}});
  for (const json::Value& node : measured) {
    nodes.push_back(node);
    edges.push_back({{"id", "m-" + node["id"].get<std::string>()}, {"from", node["id"]}, {"to", "loop"}});
  }
  json::Value last = measured.front();
  last["id"] = "last";
  last["name"] = "last";
  nodes.push_back(last);
  return json::Write(json::Value{{"id", ""}, {"name", "variables"}, {"nodes", nodes}, {"edges", edges}}).value();
}

// Sends on every request to a port nobody listens on, keeping the query (and so the values).
void routeRedirect(testing::RecordingServer& server) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::FreePort());
  server.Route("/redirect", [dead](const httplib::Request& req, httplib::Response& res) {
    const std::size_t q = req.target.find('?');
    res.set_redirect(dead + "/after" + (q == std::string::npos ? "" : req.target.substr(q)), 302);
  });
}

TEST(Canaries, SensitiveVariablesStayOutOfTulvarRunsOutputsReportsAndFiles) {
  testing::RecordingServer server;
  routeRedirect(server);
  char pattern[] = "/tmp/tulvar-canary-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "home");
  std::ofstream(root / "flow.json") << variableFlow(variableNodes(server.Base()));
  std::ofstream(root / "secrets.env") << "# CI secrets\nPASS=\"var-CANARY8\"\nKEY='var CANARY9'\n";
  const std::string command = "cd " + root.string() + " && HOME=" + (root / "home").string() +
                              " XDG_CONFIG_HOME=" + (root / "home" / ".config").string() + " " +
                              binary("tulvar-run") +
                              " --secret TOKEN=var-CANARY7 --secret-file secrets.env --strict-vars --progress"
                              " --report report.json --junit junit.xml flow.json > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_GE(server.Count(), 2u) << "the redirecting server was reached";
  // Where the requests are described, the values show as stars.
  const std::string err = testing::readFile(root / "err.txt");
  EXPECT_NE(err.find("/***"), std::string::npos) << err;
  const std::string report = testing::readFile(root / "report.json");
  EXPECT_NE(report.find("/b?p=***"), std::string::npos) << report;
  EXPECT_NE(report.find("key=***"), std::string::npos) << report;
  EXPECT_NE(report.find("/redirect?t=***\\u0026k=***"), std::string::npos) << report;  // the writer escapes "&"
  EXPECT_NE(testing::readFile(root / "junit.xml").find("***"), std::string::npos);
  fs::remove(root / "flow.json");
  fs::remove(root / "secrets.env");  // the inputs hold the secrets, of course
  EXPECT_EQ(leaks({}, root), std::vector<std::string>{});
  fs::remove_all(root);
}

TEST(Canaries, SensitiveVariablesStayOutOfTheBridgesAnswersLogsFilesAndPackages) {
  testing::RecordingServer server;
  routeRedirect(server);
  ServeProcess serve;
  ASSERT_TRUE(serve.Ready());
  auto exchange = [&](const std::string& method, const std::string& args) {
    int fd = connectTo(serve.Port(), true);
    const std::string request = serve.Call(method, args);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? answer : answer.substr(body + 4);
  };
  auto sensitive = [](const char* value) { return json::Value{{"Value", value}, {"SensitiveData", true}}; };
  // The values reach the backend as the configuration view sends them; those answers,
  // and GetConfiguration's and GetEnvironments' (which fill the fields that edit them),
  // are the only ones allowed to hold them, and are not kept.
  json::Value settings = {{"Lenguaje", "es"}, {"GlobalVar", {{"TOKEN", sensitive("var-CANARY7")}}}};
  ASSERT_NE(exchange("SaveConfiguration", "[" + json::Write(settings).value() + "]").find("\"ok\":true"),
            std::string::npos);
  json::Value envs = {{"Active", "ci"},
                      {"Environments",
                       {{"ci", {{"Variables", {{"PASS", sensitive("var-CANARY8")}, {"KEY", sensitive("var CANARY9")}}}}}}}};
  ASSERT_NE(exchange("SaveEnvironments", "[" + json::Write(envs).value() + "]").find("\"ok\":true"), std::string::npos);

  std::map<std::string, std::string> answers;
  const std::vector<json::Value> nodes = variableNodes(server.Base());
  for (const json::Value& node : nodes) {
    const std::string id = node["id"].get<std::string>();
    answers["RunEndpoint " + id] = exchange("RunEndpoint", "[" + json::Write(node).value() + "]");
    EXPECT_NE(answers["RunEndpoint " + id].find("***"), std::string::npos) << answers["RunEndpoint " + id];
  }
  const std::string flow = variableFlow(nodes);
  answers["RunFlow"] = exchange("RunFlow", "[" + flow + "]");
  EXPECT_NE(answers["RunFlow"].find("/***"), std::string::npos) << answers["RunFlow"];
  answers["ListVariables"] = exchange("ListVariables", "[]");
  EXPECT_NE(answers["ListVariables"].find(R"({"name":"TOKEN","sensitive":true})"), std::string::npos)
      << answers["ListVariables"];
  answers["UndefinedVariables"] = exchange("UndefinedVariables", "[" + flow + "]");
  EXPECT_EQ(answers["UndefinedVariables"], R"({"ok":true,"result":[]})");

  // The package carries the references, never the values.
  answers["ExportBuilderSecure"] = exchange("ExportBuilderSecure", "[" + flow + "]");
  Result<json::Value> exported = json::Parse(answers["ExportBuilderSecure"]);
  ASSERT_TRUE(exported && (*exported)["ok"] == true) << answers["ExportBuilderSecure"];
  answers["ImportBuilderSecure"] =
      exchange("ImportBuilderSecure", "[" + json::Write((*exported)["result"]).value() + "]");
  EXPECT_NE(answers["ImportBuilderSecure"].find("{{TOKEN}}"), std::string::npos) << answers["ImportBuilderSecure"];

  EXPECT_NE(testing::readFile(serve.Root() / "stderr.txt").find("error en RunEndpoint"), std::string::npos);
  EXPECT_EQ(leaks(answers, serve.Root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tulvar::abuse
