// Shared pieces of the shell tests: a throwaway home, settings folder and working
// folder with the settings loaded, a real upstream HTTP server on 127.0.0.1, and
// flow documents as the page sends them.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/ports.h"

#include "configuration/configuration.h"
#include "json/json.h"
#include "support/test_env.h"

namespace tulvar::testing {

namespace fs = std::filesystem;

// HOME, XDG_CONFIG_HOME and the working folder in a fresh temporary folder, with the
// settings loaded as at a first start.
class ShellHome : public TempWorkHome {
 public:
  ShellHome() : TempWorkHome("tulvar-shell") {
    fs::create_directories(Home());
    configuration::SetActive(configuration::AppConfig{});
  }
  ~ShellHome() { configuration::SetActive(configuration::AppConfig{}); }
  ShellHome(const ShellHome&) = delete;
  ShellHome& operator=(const ShellHome&) = delete;

  fs::path SettingsFile() const { return Xdg() / "MervaleTulvar" / "config.json"; }
};

// The server that EndPoint nodes talk to. /hello answers a fixed JSON body; /gate
// holds each request until `expected` of them are inside at the same time, then
// answers "juntos" to all; a request that waits in vain (the calls did not overlap)
// gets "solo" after a long safety limit, so a failure ends instead of hanging.
class Upstream {
 public:
  explicit Upstream(int expected = 2) : expected_(expected) {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"saludo":"hola"})", "application/json");
    });
    server_.Get("/gate", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mu_);
      ++inside_;
      cv_.notify_all();
      bool together = cv_.wait_for(lock, std::chrono::seconds(20), [this] { return inside_ >= expected_; });
      res.set_content(together ? "juntos" : "solo", "text/plain");
    });
    // One request per connection: the client's pool would otherwise keep an idle
    // connection whose thread the server waits for when it stops.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Upstream() {
    // stop() is lost while the accept loop has not started yet.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  int expected_;
};


// An EndPoint node as JSON text.
inline std::string EndPointNode(const std::string& id, const std::string& url) {
  json::Value node = {{"id", id}, {"type", "EndPoint"}, {"name", id}, {"config", {{"method", "GET"}, {"url", url}}}};
  return json::Write(node).value();
}

// Start -> EndPoint(url) -> End, as the page sends it.
inline std::string OneRequestFlow(const std::string& url) {
  json::Value doc = {
      {"id", ""},
      {"name", "una petición"},
      {"nodes", json::Value::array({
                    {{"id", "start"}, {"type", "Start"}, {"config", {{"payload", "{}"}}}},
                    json::Parse(EndPointNode("call", url)).value(),
                    {{"id", "end"}, {"type", "End"}},
                })},
      {"edges", json::Value::array({
                    {{"id", "e1"}, {"from", "start"}, {"to", "call"}},
                    {{"id", "e2"}, {"from", "call"}, {"to", "end"}},
                })},
  };
  return json::Write(doc).value();
}

}  // namespace tulvar::testing
