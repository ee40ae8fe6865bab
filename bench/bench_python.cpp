// What a Python node costs. Side by side in one run, interleaved: a Calc Python call
// and a WritePython call forked from the warm server, the same calls started as a
// fresh interpreter, `python3 -c pass` (the interpreter's bare start) and the bare
// start of the runner on the node's script and input; then a loop of 1,000
// iterations with a WritePython node in its body, both ways; wall and CPU time of each.
// Fails when a goal is missed: a fresh call more than 10% over the bare runner start,
// a warm call (Calc Python or WritePython) over 2 ms median, or a warm loop less than
// 10 times faster than the fresh one (wall time).
#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/python_scripts.h"
#include "configuration/configuration.h"
#include "controller/flow_fixture.h"
#include "controller/node.h"
#include "controller/python_internal.h"
#include "controller/python_server.h"
#include "json/json.h"
#include "support/processes.h"
#include "support/spawn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInterpreter = "/usr/bin/python3";
constexpr double kLimit = 0.10;
constexpr double kWarmCallMs = 2.0;
constexpr double kLoopSpeedUp = 10.0;

const char* kCode =
    "import json\n"
    "LIMIT = @expose.limit\n"
    "RATE = @expose.rate\n"
    "def main(payload):\n"
    "    items = payload.get('items', [])[:LIMIT]\n"
    "    return {'label': @expose.label, 'enabled': @expose.enabled, 'options': @expose.options,\n"
    "            'total': sum(i['price'] for i in items) * RATE, 'count': len(items)}\n";

std::string payloadText() {
  std::string items;
  for (int i = 0; i < 40; ++i) {
    if (i > 0) items += ", ";
    items += "{\"id\": " + std::to_string(i) + ", \"name\": \"item-" + std::to_string(i) +
             "\", \"price\": " + std::to_string(i) + ".5}";
  }
  return "{\"order\": \"A-17\", \"items\": [" + items + "]}";
}

tulvar::json::Value nodeConfig() {
  using tulvar::json::Value;
  return Value{
      {"code", kCode},
      {"exposes", Value::array({
                      {{"name", "limit"}, {"type", "int"}, {"value", "25"}},
                      {{"name", "rate"}, {"type", "float"}, {"value", "1.21"}},
                      {{"name", "label"}, {"type", "string"}, {"value", "pedido \"urgente\""}},
                      {{"name", "enabled"}, {"type", "bool"}, {"value", "s\xc3\xad"}},
                      {{"name", "options"}, {"type", "dict"}, {"value", "{\"b\": 2, \"a\": [1, 2.0]}"}},
                  })},
  };
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The floor: python3 py_running.py script main, input from a file, output drained.
bool bareRun(const std::string& runner, const std::string& script, const std::string& inputFile) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  int in = ::open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string a0 = kInterpreter, a1 = runner, a2 = script, a3 = "main";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, kInterpreter, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in);
  ::close(out[1]);
  char buf[65536];
  while (rc == 0 && ::read(out[0], buf, sizeof buf) > 0) {
  }
  ::close(out[0]);
  int status = 1;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixture {
  fs::path root;
  std::string runner;
  std::string script;
  std::string inputFile;
  tulvar::models::Nodes node;
  std::string input;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    std::string pattern = (fs::temp_directory_path() / "tulvar-bench-python-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    f.root = pattern;
    ::setenv("HOME", (f.root / "home").c_str(), 1);
    tulvar::configuration::AppConfig config = tulvar::configuration::DefaultConfig();
    config.ConfigPython.PathInterpret = kInterpreter;
    tulvar::configuration::SetActive(config);
    tulvar::app::InstallPythonRunner();
    f.runner = tulvar::configuration::Active()->ConfigPython.PyRunner;

    f.node.ID = "bench";
    f.node.Type = "WritePython";
    f.node.Config = nodeConfig();
    f.input = payloadText();

    // The bare run imports the very script the node builds, from a file of the
    // same kind of name, and reads the input the node would send.
    tulvar::controller::PythonInternal python;
    auto typed = python.CreateWritePy(f.node);
    auto script = tulvar::controller::BuildWritePyScript(typed->Code, typed->Exposes);
    if (!script) std::abort();
    f.script = (f.root / "writepy_bench.py").string();
    std::ofstream(f.script, std::ios::binary) << *script;
    f.inputFile = (f.root / "input.json").string();
    std::ofstream(f.inputFile, std::ios::binary) << tulvar::controller::normalizePayload(f.input);
    return f;
  }();
  return f;
}

// CPU seconds spent so far by this program, the interpreters it has reaped and the
// warm servers with the children they have reaped: what a call costs the machine,
// which a loaded machine does not inflate the way it inflates wall time.
double cpuSeconds() {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  double total = seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
                 seconds(children.ru_stime);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (pid_t pid : tulvar::controller::PythonServerPids()) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    // After the name: state is field 3; utime, stime, cutime, cstime are 14 to 17.
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    rest >> utime >> stime >> cutime >> cstime;
    total += static_cast<double>(utime + stime + cutime + cstime) / tick;
  }
  return total;
}

// Waits, up to a second, until the warm servers have reaped every child that ran a
// call (the one forked ahead for the next call stays): a warm call answers before its
// child is taken down, and a child's CPU time reaches its server's count only once
// reaped.
void awaitCallChildrenReaped() {
  const std::vector<pid_t> servers = tulvar::controller::PythonServerPids();
  const auto limit = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    bool pending = false;
    for (const tulvar::testing::Process& p : tulvar::testing::Processes()) {
      const bool spare = p.Name == "tulvar-py-spare";
      if (!spare && std::find(servers.begin(), servers.end(), p.Parent) != servers.end()) pending = true;
    }
    if (!pending || Clock::now() > limit) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool interpreterStart() {
  const pid_t pid = tulvar::testing::SpawnWithFiles({kInterpreter, "-c", "pass"}, "/dev/null", "/dev/null", "/dev/null");
  int status = 1;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What any fork-per-call costs on this machine, whatever the server does: the median wall
// time of os.fork() + os._exit(0) + waitpid in a bare python3, and the mean CPU time of
// parent and child together, in ms. {-1, -1} when it cannot be measured.
std::pair<double, double> forkFloorMs() {
  const char* code =
      "import gc, os, time\n"
      "gc.freeze()\n"
      "walls = []\n"
      "c0 = os.times()\n"
      "for _ in range(200):\n"
      "    t = time.perf_counter()\n"
      "    pid = os.fork()\n"
      "    if pid == 0:\n"
      "        os._exit(0)\n"
      "    os.waitpid(pid, 0)\n"
      "    walls.append(time.perf_counter() - t)\n"
      "c1 = os.times()\n"
      "cpu = sum(c1[:4]) - sum(c0[:4])\n"
      "print(sorted(walls)[100] * 1e3, cpu / 200 * 1e3)\n";
  const std::string command = std::string(kInterpreter) + " -c '" + code + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, -1};
  double wall = -1, cpu = -1;
  if (std::fscanf(pipe, "%lf %lf", &wall, &cpu) != 2) wall = cpu = -1;
  ::pclose(pipe);
  return {wall, cpu};
}

// Seconds for one run of the flow, or a negative figure when it fails.
double loopSeconds(tulvar::models::Builder doc) {
  auto t0 = Clock::now();
  tulvar::Result<std::string> out = tulvar::controller::RunFlow(doc);
  if (!out) {
    std::fprintf(stderr, "bench_python: loop failed: %s\n", out.error().message().c_str());
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  using tulvar::controller::EnablePythonServers;
  if (!fs::exists(kInterpreter)) {
    std::fprintf(stderr, "bench_python: %s is missing\n", kInterpreter);
    return 1;
  }
  constexpr int kRounds = 60;
  constexpr int kLoop = 1000;
  Fixture& f = fixture();
  tulvar::controller::PythonInternal python;
  tulvar::models::Builder doc;

  // Calc Python runs the same script from a folder of its own.
  const fs::path folder = f.root / "calc";
  fs::create_directories(folder);
  fs::copy_file(f.script, folder / "calc.py");
  tulvar::configuration::AppConfig config = *tulvar::configuration::Active();
  config.ConfigPython.PathDefaultFilePython = std::map<std::string, std::string>{{"bench", folder.string()}};
  tulvar::configuration::SetActive(config);
  tulvar::models::Nodes calcNode;
  calcNode.ID = "calc";
  calcNode.Type = "Calc Python";
  calcNode.Config = tulvar::json::Value{{"file", "calc.py"}, {"target", "bench"}};

  enum Side { kCalcWarm, kCalcFresh, kWriteWarm, kWriteFresh, kBareRunner, kBareInterpreter, kSides };
  const char* names[kSides] = {"Calc Python, warm server",  "Calc Python, fresh interpreter",
                               "WritePython, warm server",  "WritePython, fresh interpreter",
                               "python3 py_running.py script main (bare runner start)",
                               "python3 -c pass (bare interpreter start)"};
  std::vector<double> times[kSides];
  double cpu[kSides] = {};
  for (int round = 0; round < kRounds + 1; ++round) {
    // Rotate the order so that no side always runs on a warmer machine; round 0
    // only warms the caches (and starts the server) and is not counted.
    for (int k = 0; k < kSides; ++k) {
      const int side = (k + round) % kSides;
      EnablePythonServers(side == kCalcWarm || side == kWriteWarm);
      const double cpu0 = cpuSeconds();
      auto t0 = Clock::now();
      bool ok = true;
      if (side == kCalcWarm || side == kCalcFresh || side == kWriteWarm || side == kWriteFresh) {
        const bool calc = side == kCalcWarm || side == kCalcFresh;
        tulvar::controller::NodeOutput out =
            calc ? python.ExecuteNodeCalcPy(doc, f.input, calcNode) : python.ExecuteNodeWritePy(doc, f.input, f.node);
        if (out.Err) std::fprintf(stderr, "bench_python: %s: %s\n", names[side], out.Err.message().c_str());
        ok = !out.Err;
      } else if (side == kBareRunner) {
        ok = bareRun(f.runner, f.script, f.inputFile);
      } else {
        ok = interpreterStart();
      }
      if (!ok) {
        std::fprintf(stderr, "bench_python: %s failed\n", names[side]);
        return 1;
      }
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (round > 0) {
        times[side].push_back(ms);
        awaitCallChildrenReaped();
        cpu[side] += cpuSeconds() - cpu0;
      }
    }
  }
  const tulvar::controller::PythonCallCounts calls = tulvar::controller::PythonCalls();

  // The loop: a ForNode over 1,000 iterations whose body is the WritePython node.
  tulvar::models::Builder loop =
      tulvar::testing::Flow()
          .Start("s", f.input)
          .Node("f", "ForNode",
                R"({"enabled": true, "range": {"enabled": true, "start": 0, "count": )" + std::to_string(kLoop) + "}}")
          .Node("w", "WritePython", tulvar::json::Write(nodeConfig()).value())
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Chain({"s", "f", "w", "ef", "e"})
          .Build();
  EnablePythonServers(true);
  double cpu0 = cpuSeconds();
  const double warmLoop = loopSeconds(loop);
  awaitCallChildrenReaped();
  const double warmLoopCpu = cpuSeconds() - cpu0;
  EnablePythonServers(false);
  cpu0 = cpuSeconds();
  const double freshLoop = loopSeconds(loop);
  const double freshLoopCpu = cpuSeconds() - cpu0;
  EnablePythonServers(true);
  tulvar::controller::StopPythonServers();
  std::error_code ec;
  fs::remove_all(f.root, ec);
  if (warmLoop < 0 || freshLoop < 0) return 1;

  std::printf("Python node calls, median of %d (calls served warm: %lld, spawned: %lld):\n", kRounds,
              static_cast<long long>(calls.Served), static_cast<long long>(calls.Spawned));
  std::printf("  %-55s %8s %12s\n", "", "wall", "CPU (mean)");
  for (int side = 0; side < kSides; ++side) {
    std::printf("  %-55s %5.2f ms %9.2f ms\n", names[side], median(times[side]), cpu[side] * 1000 / kRounds);
  }
  std::printf("loop of %d iterations with a WritePython node: warm %.2f s (CPU %.2f s), fresh %.2f s (CPU %.2f s)\n",
              kLoop, warmLoop, warmLoopCpu, freshLoop, freshLoopCpu);
  std::printf("  warm loop faster by %.1fx in wall time, %.1fx in CPU (goal 10x)\n", freshLoop / warmLoop,
              freshLoopCpu / warmLoopCpu);

  // The goals are absolute; on a machine whose page tables are slow to copy (a virtual
  // machine with shadow paging) a bare fork already costs more than they allow.
  const auto [forkWall, forkCpu] = forkFloorMs();
  std::printf("this machine's floor for any fork per call: python3 os.fork + _exit + waitpid %.2f ms wall "
              "(median of 200), %.2f ms CPU (parent and child)\n",
              forkWall, forkCpu);

  // Wall times on a shared machine follow its load: the figures go with it.
  std::ifstream loadavg("/proc/loadavg");
  std::string load1, load5;
  if (loadavg >> load1 >> load5) std::printf("load average at the end: %s (1 min), %s (5 min)\n", load1.c_str(), load5.c_str());

  const double bareMedian = median(times[kBareRunner]);
  const double overhead = (median(times[kWriteFresh]) - bareMedian) / bareMedian;
  const bool freshMet = overhead < kLimit;
  const bool calcMet = median(times[kCalcWarm]) <= kWarmCallMs;
  const bool writeMet = median(times[kWriteWarm]) <= kWarmCallMs;
  const bool loopMet = freshLoop / warmLoop >= kLoopSpeedUp;
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("fresh node overhead: %+.1f%% of the bare runner start (limit %.0f%%): %s\n", overhead * 100,
              kLimit * 100, verdict(freshMet));
  std::printf("warm call goal (median at most %.0f ms): Calc Python %s, WritePython %s\n", kWarmCallMs,
              verdict(calcMet), verdict(writeMet));
  std::printf("warm loop goal (%.0fx faster in wall time): %s\n", kLoopSpeedUp, verdict(loopMet));
  return freshMet && calcMet && writeMet && loopMet ? 0 : 1;
}
