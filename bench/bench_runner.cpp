// The runner's own cost: a linear flow of 10,000 Transform nodes, and
// SearchConnection over a 10,000-node document, reported per node.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "controller/node.h"
#include "json/json.h"
#include "models/builder.h"

using namespace tulvar;

namespace {

// Builds Start, then count Transform nodes chained one after another, then End, so the document
// holds count + 2 nodes (10,002 for 10,000). Every Transform maps .user.id from the start node's
// payload to "id", so the flow's result is {"id":7} at any length.
models::Builder linearFlow(int count) {
  models::Builder doc;
  // Nodes and Edges are reached through ->, so both are emplaced before the first push_back.
  doc.Nodes.emplace();
  doc.Edges.emplace();
  auto node = [&](const std::string& id, const std::string& type, json::Value config) {
    models::Nodes n;
    n.ID = id;
    n.Type = type;
    n.Config = std::move(config);
    doc.Nodes->push_back(std::move(n));
  };
  node("start", "Start", json::Value{{"payload", R"({"user":{"id":7,"name":"Ana"}})"}});
  std::string previous = "start";
  for (int i = 0; i < count; ++i) {
    std::string id = "t" + std::to_string(i);
    node(id, "Transform",
         json::Parse(R"({"mappings":[{"sourceNodeId":"start","input":".user.id","output":"id"}]})").value());
    // Each edge runs from the previous node to this one, which keeps the chain linear.
    doc.Edges->push_back({"e" + id, previous, id, "right", "left"});
    previous = id;
  }
  node("end", "End", nullptr);
  doc.Edges->push_back({"eend", previous, "end", "right", "left"});
  return doc;
}

// Times f reps times on the steady clock and returns the element at index size / 2 of the sorted
// times, which for 5 reps is index 2, the true median.
template <class F>
double medianSeconds(int reps, F&& f) {
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  constexpr int kNodes = 10000;
  const models::Builder base = linearFlow(kNodes);

  // Each rep copies base, so every timed run starts from the same unprepared document.
  double run = medianSeconds(5, [&] {
    models::Builder doc = base;  // RunFlow rebuilds the index of the copy
    Result<std::string> r = controller::RunFlow(doc);
    if (!r || *r != R"({"id":7})") std::fprintf(stderr, "unexpected result\n");
  });
  std::printf("RunFlow, %d Transform nodes: %.3f ms total, %.0f ns per node\n", kNodes, run * 1e3, run * 1e9 / kNodes);

  models::Builder doc = base;
  // Called once outside the timed lambda, so its cost stays out of the search figure.
  doc.NormalizeNodes();
  double search = medianSeconds(9, [&] {
    Result<controller::Sequence> seq = controller::SearchConnection(doc, "start", "end");
    // kNodes + 2 counts the Transform nodes plus start and end.
    if (!seq || seq->size() != kNodes + 2) std::fprintf(stderr, "unexpected sequence\n");
  });
  std::printf("SearchConnection, %d nodes: %.3f ms total, %.0f ns per node\n", kNodes + 2, search * 1e3,
              search * 1e9 / (kNodes + 2));

  // Linearity: the same work on a tenth of the flow should cost about a tenth.
  const models::Builder small = linearFlow(kNodes / 10);
  // The result is not checked here; only the per-node time is compared with the large run.
  double runSmall = medianSeconds(9, [&] {
    models::Builder d = small;
    (void)controller::RunFlow(d);
  });
  std::printf("RunFlow per node at %d nodes vs %d nodes: %.0f ns vs %.0f ns\n", kNodes / 10, kNodes,
              runSmall * 1e9 / (kNodes / 10), run * 1e9 / kNodes);
  return 0;
}
