// Failing requests that carry canary secrets of every kind, run through tulvar-run
// and through tulvar-serve: no byte the programs write (standard output and error,
// answers, files in their home and working folder) holds one of them.
#include <gtest/gtest.h>

#include "abuse/serve_abuse.h"
#include "json/json.h"
#include "support/ports.h"
#include "support/test_env.h"

namespace tulvar::abuse {
namespace {

const std::vector<std::string> kCanaries = {"pw-CANARY1", "tok-CANARY2", "basic-CANARY3", "q CANARY4", "q%20CANARY4",
                                            "hdr-CANARY5", "cookie-CANARY6"};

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

}  // namespace
}  // namespace tulvar::abuse
