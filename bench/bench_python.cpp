// What a WritePython node costs beyond starting Python: the node's median wall time
// against, in the same run and interleaved, the bare start of the interpreter on
// the runner script with the same script and input. Fails above 10% overhead.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/python_scripts.h"
#include "configuration/configuration.h"
#include "controller/python_internal.h"
#include "json/json.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInterpreter = "/usr/bin/python3";
constexpr double kLimit = 0.10;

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

}  // namespace

int main() {
  if (!fs::exists(kInterpreter)) {
    std::fprintf(stderr, "bench_python: %s is missing\n", kInterpreter);
    return 1;
  }
  constexpr int kRounds = 60;
  Fixture& f = fixture();
  tulvar::controller::PythonInternal python;
  tulvar::models::Builder doc;
  std::vector<double> node, bare;
  for (int round = 0; round < kRounds + 1; ++round) {
    // Alternate the order so that neither side always runs on a warmer machine;
    // round 0 only warms the file-system caches and is not counted.
    for (int side = 0; side < 2; ++side) {
      bool runNode = (side == 0) == (round % 2 == 0);
      auto t0 = Clock::now();
      if (runNode) {
        tulvar::controller::NodeOutput out = python.ExecuteNodeWritePy(doc, f.input, f.node);
        if (out.Err) {
          std::fprintf(stderr, "bench_python: node failed: %s\n", out.Err.message().c_str());
          return 1;
        }
      } else if (!bareRun(f.runner, f.script, f.inputFile)) {
        std::fprintf(stderr, "bench_python: bare interpreter run failed\n");
        return 1;
      }
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (round > 0) (runNode ? node : bare).push_back(ms);
    }
  }
  std::error_code ec;
  fs::remove_all(f.root, ec);

  const double nodeMedian = median(node);
  const double bareMedian = median(bare);
  const double overhead = (nodeMedian - bareMedian) / bareMedian;
  std::printf("WritePython node, median of %d: %.2f ms\n", kRounds, nodeMedian);
  std::printf("python3 py_running.py script main (bare start), median of %d: %.2f ms\n", kRounds, bareMedian);
  std::printf("node overhead: %+.1f%% of the bare start (limit %.0f%%)\n", overhead * 100, kLimit * 100);
  return overhead < kLimit ? 0 : 1;
}
