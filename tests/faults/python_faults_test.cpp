// Python children that die by a signal in the middle of their work: while the
// backend is still feeding them megabytes of input, after writing part of their
// output, in parallel branches beside a healthy child. The run fails with the
// signal named, the program itself is untouched (no SIGPIPE), and no child,
// zombie or descriptor is left behind.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "configuration/configuration.h"
#include "controller/cancel_cases.h"
#include "controller/node.h"
#include "controller/python_server.h"
#include "faults/fault_env.h"
#include "json/json.h"

namespace tulvar {
namespace {

constexpr const char* kInterpreter = "/usr/bin/python3";

// No process started for a call is left, reaped or not (the warm servers stay),
// once those on their way out have ended.
bool noChildLeft() { return testing::SettledChildCount() == 0; }

// Each fault is tried with calls forked from a warm server and with a fresh
// interpreter per call.
class PythonFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::fs::exists(kInterpreter)) << "the tests need " << kInterpreter;
    controller::EnablePythonServers(GetParam());
    callsBefore_ = controller::PythonCalls();
    configuration::AppConfig config = configuration::DefaultConfig();
    config.ConfigPython.PathInterpret = kInterpreter;
    config.ConfigPython.PyRunner = std::string(TULVAR_SOURCE_DIR) + "/python/py_running.py";
    configuration::SetActive(config);
    if (GetParam()) {
      // The server is up before a test counts descriptors.
      models::Builder doc = testing::DocumentFrom(
          R"({"nodes":[{"id":"s","type":"Start"},)" + writePy("py", "def main(p):\n    return 1\n") +
          R"(,{"id":"e","type":"End"}],"edges":[{"from":"s","to":"py"},{"from":"py","to":"e"}]})");
      ASSERT_TRUE(controller::RunFlow(doc));
      ASSERT_EQ(controller::PythonServerPids().size(), 1u);
    }
  }
  void TearDown() override {
    const controller::PythonCallCounts after = controller::PythonCalls();
    // Every call took the way under test.
    EXPECT_EQ(GetParam() ? after.Spawned - callsBefore_.Spawned : after.Served - callsBefore_.Served, 0);
    configuration::SetActive(configuration::AppConfig{});
    controller::StopPythonServers();
    controller::EnablePythonServers(true);
  }

  // A WritePython node whose code is given as Python source.
  static std::string writePy(const std::string& id, const std::string& code) {
    return R"({"id":")" + id + R"(","type":"WritePython","config":{"code":)" + json::Quote(code) + "}}";
  }

  // The running text the Start node hands on: a JSON text of about `bytes` bytes.
  static std::string bigPayload(size_t bytes) {
    return json::Quote("{\"blob\":\"" + std::string(bytes, 'x') + "\"}");
  }

  controller::PythonCallCounts callsBefore_;
  testing::TempDir tmp_;
  testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  testing::ScopedCwd cwd_{tmp_.path()};  // a core file, were one written, lands here
};

// Death before, during and after reading the input; signals with and without a core.
TEST_P(PythonFaults, AChildKilledByASignalFailsTheRunWithTheSignalNamed) {
  const std::string noCore = "import resource\nresource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n";
  struct Case {
    const char* name;
    std::string code;
    std::string signal;
    std::string stderrText;
  };
  const std::vector<Case> cases = {
      {"killed on import, input unread",
       "import os, signal, sys\nsys.stderr.write('going')\nsys.stderr.flush()\nos.kill(os.getpid(), signal.SIGKILL)\n",
       "Killed", "going"},
      {"segfault after half of the output",
       noCore + "import os, signal, sys\ndef main(p):\n    sys.stdout.write('{\"half\":')\n    sys.stdout.flush()\n"
                "    os.kill(os.getpid(), signal.SIGSEGV)\n",
       "Segmentation fault", ""},
      {"terminated while writing megabytes",
       "import os, signal, sys\ndef main(p):\n    sys.stdout.write('y' * 3000000)\n    sys.stdout.flush()\n"
       "    os.kill(os.getpid(), signal.SIGTERM)\n",
       "Terminated", ""},
      {"aborted by the interpreter", noCore + "import os\ndef main(p):\n    os.abort()\n", "Aborted", ""},
  };
  for (const Case& c : cases) {
    const int descriptorsBefore = testing::OpenDescriptors();
    models::Builder doc = testing::DocumentFrom(R"({"nodes":[{"id":"s","type":"Start","config":{"payload":)" +
                                                bigPayload(4 << 20) + "}}," + writePy("py", c.code) +
                                                R"(,{"id":"e","type":"End"}],"edges":[{"from":"s","to":"py"},{"from":"py","to":"e"}]})");
    Result<std::string> run = controller::RunFlow(doc);
    ASSERT_FALSE(run) << c.name << ": " << run->substr(0, 100);
    EXPECT_EQ(run.error().message(), "error ejecutando python: signal: " + c.signal + " (" + c.stderrText + ")")
        << c.name;
    EXPECT_TRUE(noChildLeft()) << c.name;
    EXPECT_EQ(testing::OpenDescriptors(), descriptorsBefore) << c.name;
    EXPECT_TRUE(testing::Entries(tmp_.path()).empty()) << c.name << ": temporary script or core left behind";
  }
}

// Killed children beside a healthy one in parallel branches: the healthy one still
// runs to its end, and the block fails with a killed child's error.
TEST_P(PythonFaults, KilledBranchesBesideAHealthyOne) {
  const std::string killer = "import os, signal\ndef main(p):\n    os.kill(os.getpid(), signal.SIGKILL)\n";
  const std::string healthy =
      "def main(p):\n    open('healthy-ran', 'w').write('done')\n    return {'ok': True}\n";
  std::string nodes = R"({"id":"s","type":"Start","config":{"payload":)" + bigPayload(1 << 20) +
                      R"(}},{"id":"p","type":"Parallel","config":{}},)" + writePy("ok", healthy);
  std::string edges = R"({"from":"s","to":"p"},{"from":"p","to":"ok"},{"from":"ok","to":"jp"},{"from":"jp","to":"e"})";
  for (int i = 0; i < 4; ++i) {
    const std::string id = "k" + std::to_string(i);
    nodes += "," + writePy(id, killer);
    edges += R"(,{"from":"p","to":")" + id + R"("},{"from":")" + id + R"(","to":"jp"})";
  }
  nodes += R"(,{"id":"jp","type":"EndParallel"},{"id":"e","type":"End"})";
  models::Builder doc = testing::DocumentFrom(R"({"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}");

  Result<std::string> run = controller::RunFlow(doc);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "error ejecutando python: signal: Killed ()");
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(testing::ReadBytes(tmp_.path() / "healthy-ran"), "done")
      << "the healthy branch did not run to its end";
}

INSTANTIATE_TEST_SUITE_P(BothWays, PythonFaults, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Warm" : "Fresh"; });

}  // namespace
}  // namespace tulvar
