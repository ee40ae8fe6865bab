// A Parallel block of 50 branches, each calling an endpoint that answers after 200 ms:
// the block's wall time shows whether the branches truly overlap (target: < 400 ms).
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "controller/node.h"
#include "process_cost.h"
#include "json/json.h"

using namespace tulvar;

int main() {
  constexpr int kBranches = 50;
  constexpr auto kDelay = std::chrono::milliseconds(200);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kBranches + 8); };
  server.set_tcp_nodelay(true);
  server.Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(kDelay);
    res.set_content(R"({"ok":true})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto makeDoc = [&] {
    models::Builder doc;
    doc.Nodes.emplace();
    doc.Edges.emplace();
    auto node = [&](const std::string& id, const std::string& type, json::Value config) {
      models::Nodes n;
      n.ID = id;
      n.Type = type;
      n.Config = std::move(config);
      doc.Nodes->push_back(std::move(n));
    };
    auto edge = [&](const std::string& from, const std::string& to) {
      doc.Edges->push_back({from + "-" + to, from, to, "right", "left"});
    };
    node("s", "Start", json::Value{{"payload", "{}"}});
    node("p", "Parallel", json::Value::object());
    node("ep", "EndParallel", nullptr);
    node("e", "End", nullptr);
    edge("s", "p");
    for (int i = 0; i < kBranches; ++i) {
      std::string id = "b" + std::to_string(i);
      node(id, "EndPoint",
           json::Value{{"method", "POST"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/slow"}});
      edge("p", id);
      edge(id, "ep");
    }
    edge("ep", "e");
    return doc;
  };

  // The first run opens the 50 connections. This server's listen backlog is 5 (fixed in the
  // library), so some of those connection attempts wait for the kernel's retry after a second:
  // a cost of the benchmark's own server, not of the program. It is reported apart; the runs
  // after it reuse pooled connections, as a user running a flow twice does.
  constexpr int kRuns = 5;
  std::vector<double> runs;
  for (int rep = 0; rep <= kRuns; ++rep) {
    models::Builder doc = makeDoc();
    auto t0 = std::chrono::steady_clock::now();
    Result<std::string> r = controller::RunFlow(doc);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "run failed: %s\n", r.error().message().c_str());
      server.stop();
      serving.join();
      return 1;
    }
    if (rep == 0) {
      std::printf("Parallel block, %d branches x 200 ms, first run (opens the connections): %.1f ms\n", kBranches, ms);
      continue;
    }
    std::printf("Parallel block, %d branches x 200 ms, run %d: %.1f ms wall time\n", kBranches, rep, ms);
    runs.push_back(ms);
  }
  const double median = bench::Median(runs);
  const bool met = median < 400;
  std::printf("median of %d runs after the first: %.1f ms (target < 400 ms): %s\n", kRuns, median, met ? "ok" : "BELOW TARGET");
  server.stop();
  serving.join();
  return met ? 0 : 1;
}
