// HTTP answers that break off: a server on 127.0.0.1 that promises more than it
// sends and hangs up, at every point of an answer. A cut answer is always a failed
// request, never a short body passed on as a success.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "configuration/configuration.h"
#include "controller/endpoint.h"
#include "controller/node.h"
#include "faults/fault_env.h"
#include "json/json.h"

namespace tulvar {
namespace {

// Answers every connection with the same bytes, after reading the request head,
// then closes it. Each connection is served by a thread of its own.
class CuttingServer {
 public:
  explicit CuttingServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = testing::ListenOnLoopback(64, port_);
    if (listener_ < 0) return;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~CuttingServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mu_);
    for (std::thread& t : served_) t.join();
    ::close(listener_);
  }

  CuttingServer(const CuttingServer&) = delete;
  CuttingServer& operator=(const CuttingServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Connections() const { return connections_.load(); }

 private:
  void acceptLoop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      ++connections_;
      std::lock_guard lock(mu_);
      served_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t done = 0;
    while (done < answer_.size()) {
      ssize_t n = ::send(fd, answer_.data() + done, answer_.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> served_;
};

models::Nodes endpointNode(const std::string& url) {
  models::Nodes node;
  node.ID = "ep";
  node.Type = "EndPoint";
  node.Config = json::Value{{"method", "GET"}, {"url", url}};
  return node;
}

struct Cut {
  const char* name;
  std::string answer;
};

const std::vector<Cut>& cuts() {
  static const std::vector<Cut> table = {
      {"body shorter than its Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"partial\":"},
      {"chunked body without its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
      {"chunk promising more than it sends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nshort"},
      {"head cut in the middle", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"no answer at all", ""},
      {"status line only", "HTTP/1.1 200 OK\r\n"},
  };
  return table;
}

TEST(HttpFaults, ACutAnswerFailsTheRequest) {
  for (const Cut& cut : cuts()) {
    CuttingServer server(cut.answer);
    controller::NodeOutput out = controller::EndpointController{}.ExecuteNode(nullptr, "", endpointNode(server.Url("/x")));
    ASSERT_TRUE(out.Err) << cut.name << ": passed on as a success: " << out.Text;
    const std::string& message = out.Err.message();
    EXPECT_NE(message.find(server.Url("/x")), std::string::npos) << cut.name << ": " << message;
    EXPECT_EQ(message.find("partial\":"), std::string::npos) << cut.name << ": the cut body leaked: " << message;
    EXPECT_GE(server.Connections(), 1) << cut.name;
  }
}

// The API client sees the same failures inside its answer, and the bridge call
// itself succeeds.
TEST(HttpFaults, TheApiClientReportsACutAnswerInsideItsResult) {
  configuration::SetActive(configuration::DefaultConfig());
  CuttingServer server(cuts()[0].answer);
  app::App app;
  json::Value answer = app.RunEndpoint(endpointNode(server.Url("/client")));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["status"], 400.0);
  ASSERT_TRUE(answer["data"].is_string());
  EXPECT_NE(answer["data"].get<std::string>().find(server.Url("/client")), std::string::npos) << answer.dump();
  configuration::SetActive(configuration::AppConfig{});
}

// In a flow, a cut answer from the last request fails the run with that error.
TEST(HttpFaults, ACutAnswerAtTheEndOfAFlowFailsTheRun) {
  CuttingServer server(cuts()[0].answer);
  models::Builder doc = testing::DocumentFrom(
      R"({"nodes":[{"id":"s","type":"Start","config":{"payload":"{}"}},)"
      R"({"id":"ep","type":"EndPoint","config":{"method":"GET","url":")" + server.Url("/flow") + R"("}},)"
      R"({"id":"e","type":"End"}],"edges":[{"from":"s","to":"ep"},{"from":"ep","to":"e"}]})");
  Result<std::string> run = controller::RunFlow(doc);
  ASSERT_FALSE(run) << *run;
  EXPECT_NE(run.error().message().find(server.Url("/flow")), std::string::npos) << run.error().message();
}

}  // namespace
}  // namespace tulvar
