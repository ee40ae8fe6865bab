// A Parallel block of 200 branches: every branch really runs at the same time (the
// server answers none until all 200 requests are in), the join holds each branch's
// value under its own id, and a block whose branches all fail ends in one error
// rather than a crash or a hang.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configuration/configuration.h"
#include "controller/http_client.h"
#include "controller/node.h"
#include "faults/fault_env.h"
#include "json/json.h"

namespace tulvar {
namespace {

constexpr int kBranches = 200;

// Holds every request until `expected` have arrived, then answers each with
// {"i": N} for the path /b/N. The wait is bounded only so that a runner that never
// starts them all fails this test instead of hanging it: such a request is answered
// "not all at once", which the test reports.
class BarrierServer {
 public:
  explicit BarrierServer(int expected) : expected_(expected) {
    listener_ = testing::ListenOnLoopback(512, port_);
    if (listener_ < 0) return;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~BarrierServer() {
    stopping_ = true;
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : served_) t.join();
    ::close(listener_);
  }

  BarrierServer(const BarrierServer&) = delete;
  BarrierServer& operator=(const BarrierServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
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
    // "GET /b/17 HTTP/1.1"
    std::string number;
    if (size_t at = head.find("/b/"); at != std::string::npos) {
      for (size_t i = at + 3; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) number.push_back(head[i]);
    }
    bool together;
    {
      std::unique_lock lock(mu_);
      ++arrived_;
      cv_.notify_all();
      together = cv_.wait_for(lock, std::chrono::minutes(2), [this] { return arrived_ >= expected_ || stopping_; });
    }
    const std::string body = together && !number.empty() ? "{\"i\":" + number + "}" : "not all at once";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t done = 0;
    while (done < answer.size()) {
      ssize_t n = ::send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  }

  const int expected_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> served_;  // only the acceptor touches it until the destructor
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

std::string branchId(int i) {
  char id[8];
  std::snprintf(id, sizeof id, "b%03d", i);
  return id;
}

// Start -> Parallel -> 200 branches of one node each -> EndParallel -> End.
std::string wideFlow(const std::function<std::string(int)>& branchConfig, const std::string& branchType) {
  std::string nodes = R"({"id":"s","type":"Start","config":{"payload":"{\"go\":true}"}},{"id":"p","type":"Parallel","config":{}})";
  std::string edges = R"({"from":"s","to":"p"},{"from":"jp","to":"e"})";
  for (int i = 0; i < kBranches; ++i) {
    const std::string id = branchId(i);
    nodes += R"(,{"id":")" + id + R"(","type":")" + branchType + R"(","config":)" + branchConfig(i) + "}";
    edges += R"(,{"from":"p","to":")" + id + R"("},{"from":")" + id + R"(","to":"jp"})";
  }
  nodes += R"(,{"id":"jp","type":"EndParallel"},{"id":"e","type":"End"})";
  return R"({"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
}

class ParallelFaults : public ::testing::Test {
 protected:
  void SetUp() override { configuration::SetActive(configuration::DefaultConfig()); }
  void TearDown() override { configuration::SetActive(configuration::AppConfig{}); }
};

TEST_F(ParallelFaults, TwoHundredBranchesRunAtOnceAndJoinUnderTheirIds) {
  const int descriptorsBefore = testing::OpenDescriptors();
  BarrierServer server(kBranches);
  models::Builder doc = testing::DocumentFrom(wideFlow(
      [&](int i) { return R"({"method":"GET","url":")" + server.Url("/b/" + std::to_string(i)) + R"("})"; },
      "EndPoint"));

  Result<std::string> run = controller::RunFlow(doc);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(server.Arrived(), kBranches);
  Result<json::Value> result = json::Parse(*run);
  ASSERT_TRUE(result) << *run;
  ASSERT_TRUE(result->contains("p")) << run->substr(0, 200);
  const json::Value& joined = (*result)["p"];
  ASSERT_EQ(joined.size(), static_cast<size_t>(kBranches)) << run->substr(0, 200);
  for (int i = 0; i < kBranches; ++i) {
    const std::string id = branchId(i);
    ASSERT_TRUE(joined.contains(id)) << id;
    EXPECT_EQ(joined[id], (json::Value{{"i", static_cast<double>(i)}})) << id << ": " << joined[id].dump();
  }
  // Every branch's response was recorded in the shared document.
  for (int i = 0; i < kBranches; ++i) {
    const models::Nodes* node = doc.Find(branchId(i));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Response, "{\"i\":" + std::to_string(i) + "}");
  }
  // The pooled connections may stay open, but no branch leaves more than that behind.
  controller::http::CloseIdleConnections();
  EXPECT_LE(testing::OpenDescriptors(), descriptorsBefore + 1);
}

TEST_F(ParallelFaults, TwoHundredFailingBranchesEndInOneError) {
  models::Builder doc = testing::DocumentFrom(wideFlow([](int) { return std::string(R"({"method":"GET","url":""})"); },
                                                       "EndPoint"));
  Result<std::string> run = controller::RunFlow(doc);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "URL cannot be empty");
}

TEST_F(ParallelFaults, TwoHundredTransformBranchesReadTheSameRecordedResponse) {
  models::Builder doc = testing::DocumentFrom(wideFlow(
      [](int i) {
        return R"({"mappings":[{"sourceNodeId":"s","input":".go","output":"branch.)" + std::to_string(i) + R"("}]})";
      },
      "Transform"));
  Result<std::string> run = controller::RunFlow(doc);
  ASSERT_TRUE(run) << run.error().message();
  Result<json::Value> result = json::Parse(*run);
  ASSERT_TRUE(result);
  ASSERT_EQ((*result)["p"].size(), static_cast<size_t>(kBranches));
  for (int i = 0; i < kBranches; ++i) {
    EXPECT_EQ((*result)["p"][branchId(i)], (json::Value{{"branch", {{std::to_string(i), true}}}})) << branchId(i);
  }
}

}  // namespace
}  // namespace tulvar
