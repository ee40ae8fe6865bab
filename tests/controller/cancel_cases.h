// The runs that cancelling is tried on (a request to a silent server, a sleeping
// Python child, a simulated delay, a long loop, many branches, a loop inside a branch)
// and what tells that a run left nothing behind; shared by the tests and the benchmark.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "controller/flow_fixture.h"
#include "controller/python_server.h"
#include "json/json.h"
#include "models/builder.h"
#include "support/processes.h"

namespace tulvar::testing {

inline int ThreadCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Processes that this program started for its work, zombies included: its children
// and the children of its warm Python servers, the servers themselves and the child
// each keeps forked ahead for its next call (named so) left out: they stay between calls.
inline int ChildCount() {
  const pid_t self = ::getpid();
  const std::vector<pid_t> servers = controller::PythonServerPids();
  const auto isServer = [&](pid_t pid) { return std::find(servers.begin(), servers.end(), pid) != servers.end(); };
  int n = 0;
  for (const testing::Process& p : testing::Processes()) {
    if ((p.Parent == self && !isServer(p.Pid)) || (isServer(p.Parent) && p.Name != "tulvar-py-spare")) ++n;
  }
  return n;
}

// ChildCount() once the processes on their way out have gone, or after 10 s: a warm
// call's child answers before the kernel has taken it down, and its server reaps it
// right after.
inline int SettledChildCount() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int n;
  while ((n = ChildCount()) != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return n;
}

inline std::string PostEndpoint(const std::string& url) {
  return json::Write(json::Value{{"method", "POST"}, {"url", url}}).value();
}

inline models::Builder SilentRequestFlow(const std::string& silentUrl) {
  return Flow().Start("s", "").Node("p", "EndPoint", PostEndpoint(silentUrl)).Node("e", "End").Chain({"s", "p", "e"}).Build();
}

inline models::Builder SleepingPythonFlow() {
  const std::string code = "import time\ndef main(p):\n    time.sleep(60)\n    return 1\n";
  return Flow()
      .Start("s", "{}")
      .Node("w", "WritePython", json::Write(json::Value{{"code", code}}).value())
      .Node("e", "End")
      .Chain({"s", "w", "e"})
      .Build();
}

// A loop of a million iterations with a quick Python node in its body.
inline models::Builder PythonLoopFlow() {
  const std::string code = "def main(p):\n    return p\n";
  return Flow()
      .Start("s", "{}")
      .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 1000000}})")
      .Node("w", "WritePython", json::Write(json::Value{{"code", code}}).value())
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Chain({"s", "f", "w", "ef", "e"})
      .Build();
}

// One iteration whose request waits behind a delay of a minute.
inline models::Builder DelayedRequestFlow(const std::string& url) {
  return Flow()
      .Start("s", "")
      .Node("f", "ForNode", R"({"enabled": true, "defaultValues": ["a"],
                               "simulation": {"enabled": true, "minDelay": 60000, "maxDelay": 60000}})")
      .Node("b", "EndPoint", PostEndpoint(url))
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Chain({"s", "f", "b", "ef", "e"})
      .Build();
}

// A loop of 100,000 iterations with one measured request each.
inline models::Builder LongLoopFlow(const std::string& url) {
  return Flow()
      .Start("s", "")
      .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 100000}})")
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Node("m", "EndPoint", PostEndpoint(url))
      .Chain({"s", "f", "ef", "e"})
      .Edge("m", "f")
      .Build();
}

// A loop whose `workers` workers all wait on the silent server at once.
inline models::Builder BusyWorkersFlow(const std::string& silentUrl, int workers) {
  const std::string n = std::to_string(workers);
  return Flow()
      .Start("s", "")
      .Node("f", "ForNode",
            R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": )" + n +
                R"(}, "load": {"mode": "workers", "workers": )" + n + "}}")
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Node("m", "EndPoint", PostEndpoint(silentUrl))
      .Chain({"s", "f", "ef", "e"})
      .Edge("m", "f")
      .Build();
}

// 50 branches, each waiting on the silent server.
inline models::Builder ParallelBranchesFlow(const std::string& silentUrl) {
  Flow flow;
  flow.Start("s", "").Node("par", "Parallel").Node("ep", "EndParallel").Node("e", "End");
  flow.Chain({"s", "par"}).Chain({"ep", "e"});
  for (int i = 0; i < 50; ++i) {
    const std::string id = "b" + std::to_string(i);
    flow.Node(id, "EndPoint", PostEndpoint(silentUrl)).Chain({"par", id, "ep"});
  }
  return flow.Build();
}

// A branch loops (over a range too large to finish) while the other waits on the silent server.
inline models::Builder LoopInsideBranchFlow(const std::string& loopUrl, const std::string& silentUrl) {
  return Flow()
      .Start("s", "")
      .Node("par", "Parallel")
      .Node("f", "ForNode", R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": 1000000000000}})")
      .Node("b", "EndPoint", PostEndpoint(loopUrl))
      .Node("ef", "EndForNode")
      .Node("other", "EndPoint", PostEndpoint(silentUrl))
      .Node("ep", "EndParallel")
      .Node("e", "End")
      .Chain({"s", "par", "f", "b", "ef", "ep", "e"})
      .Chain({"par", "other", "ep"})
      .Build();
}

}  // namespace tulvar::testing
