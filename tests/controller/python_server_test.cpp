// The warm Python servers: every call a fresh child that nothing of an earlier call
// reaches, the caller's environment and working folder of the moment, a server that
// dies or goes stale replaced, one that cannot serve left for a fresh interpreter,
// and a hanging or flooding child holding up no other call.
#include "controller/python_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configuration/configuration.h"
#include "controller/python_internal.h"
#include "json/json.h"
#include "support/processes.h"
#include "support/test_env.h"

namespace tulvar::controller {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

constexpr const char* kInterpreter = "/usr/bin/python3";

bool running(pid_t pid) {
  std::vector<pid_t> pids = PythonServerPids();
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Blocks until the process has ended (it may stay a zombie).
void awaitEnd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  ::close(fd);
}

// The children of a server that wait, forked ahead, for a call (named so).
std::vector<pid_t> sparesOf(pid_t server) {
  std::vector<pid_t> out;
  for (const testing::Process& p : testing::Processes()) {
    if (p.Parent == server && p.State != 'Z' && p.Name == "tulvar-py-spare") out.push_back(p.Pid);
  }
  return out;
}

class PythonServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kInterpreter)) << "the tests need " << kInterpreter;
    StopPythonServers();  // those of earlier tests
    fs::create_directories(scripts_);
    configuration::AppConfig config = configuration::DefaultConfig();
    config.ConfigPython.PathInterpret = kInterpreter;
    config.ConfigPython.PyRunner = runner_.string();
    configuration::SetActive(config);
    fs::copy_file(std::string(TULVAR_SOURCE_DIR) + "/python/py_running.py", runner_);
  }
  void TearDown() override {
    StopPythonServers();
    configuration::SetActive(configuration::AppConfig{});
  }

  std::string script(const std::string& name, const std::string& code) {
    writeFile(scripts_ / name, code);
    return (scripts_ / name).string();
  }

  // One call; its output parsed as JSON.
  json::Value call(const std::string& path, const std::string& payload = "{}") {
    NodeOutput out = RunPython(path, payload);
    EXPECT_FALSE(out.Err) << out.Err.message();
    Result<json::Value> value = json::Parse(out.Text);
    EXPECT_TRUE(value) << out.Text;
    return value ? *value : json::Value();
  }

  testing::TempDir dir_{"tulvar-pyserver"};
  fs::path scripts_ = dir_.path() / "scripts";
  fs::path runner_ = dir_.path() / "py_running.py";
};

// Whatever one call does to its interpreter (a builtin set, a module imported,
// sys.path changed, descriptors opened, the environment changed), the next call
// starts from the server's untouched state; and none of it runs in the server.
TEST_F(PythonServerTest, EveryCallStartsClean) {
  const std::string path = script("mark.py",
                                  "import builtins, os, sys\n"
                                  "def targets():\n"
                                  "    out = {}\n"
                                  "    for f in os.listdir('/proc/self/fd'):\n"
                                  "        try:\n"
                                  "            out[int(f)] = os.readlink('/proc/self/fd/' + f)\n"
                                  "        except OSError:\n"
                                  "            out[int(f)] = 'the listing'\n"
                                  "    return out\n"
                                  "def main(p):\n"
                                  "    fds = targets()\n"
                                  "    seen = {'global': hasattr(builtins, 'tulvar_mark'),\n"
                                  "            'module': 'colorsys' in sys.modules,\n"
                                  "            'path': '/tulvar-mark' in sys.path,\n"
                                  "            'env': 'TULVAR_MARK' in os.environ,\n"
                                  "            'fds': sorted(f for f, t in fds.items() if not t.startswith('socket:')),\n"
                                  "            'sockets': sorted(t for t in fds.values() if t.startswith('socket:')),\n"
                                  "            'pid': os.getpid(), 'parent': os.getppid(),\n"
                                  "            'name': open('/proc/self/comm').read().strip()}\n"
                                  "    builtins.tulvar_mark = 1\n"
                                  "    import colorsys\n"
                                  "    sys.path.append('/tulvar-mark')\n"
                                  "    os.environ['TULVAR_MARK'] = '1'\n"
                                  "    opened = [os.open('/dev/null', os.O_RDONLY) for _ in range(3)]\n"
                                  "    os.set_inheritable(opened[0], True)\n"
                                  "    return seen\n");
  const PythonCallCounts before = PythonCalls();
  std::vector<json::Value> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(call(path));
  EXPECT_EQ(PythonCalls().Served - before.Served, 3);

  ASSERT_EQ(PythonServerPids().size(), 1u);
  const double server = PythonServerPids()[0];
  for (const json::Value& s : seen) {
    EXPECT_EQ(s["global"], false) << s;
    EXPECT_EQ(s["module"], false) << s;
    EXPECT_EQ(s["path"], false) << s;
    EXPECT_EQ(s["env"], false) << s;
    // Standard input, output and error, and the folder listing itself; beside them
    // only the socket on which the call tells its end, a new one each time.
    EXPECT_EQ(s["fds"], json::Value::array({0, 1, 2, 3})) << s;
    EXPECT_EQ(s["sockets"].size(), 1u) << s;
    EXPECT_EQ(s["parent"], server) << "not forked by the warm server: " << s;
    EXPECT_EQ(s["name"], "python3") << "the interpreter's own process name: " << s;
    EXPECT_NE(s["pid"], server);
  }
  EXPECT_NE(seen[0]["pid"], seen[1]["pid"]);
  EXPECT_NE(seen[0]["sockets"], seen[1]["sockets"]);
}

// The call's code can tell an end of its own on the report socket (its outputs
// closed, so that the answer is complete), and the caller takes it; but the child
// is killed with that answer, never left running behind it.
TEST_F(PythonServerTest, AChildThatToldItsEndIsEndedWithTheAnswer) {
  const std::string early = script("early.py",
                                   "import os, socket, time\n"
                                   "def main(p):\n"
                                   "    with open(p + '.tmp', 'w') as f:\n"
                                   "        f.write(str(os.getpid()))\n"
                                   "    os.rename(p + '.tmp', p)\n"
                                   "    for f in os.listdir('/proc/self/fd'):\n"
                                   "        try:\n"
                                   "            if os.readlink('/proc/self/fd/' + f).startswith('socket:'):\n"
                                   "                socket.socket(fileno=int(f)).send(b'x768')\n"
                                   "        except OSError:\n"
                                   "            pass\n"
                                   "    for fd in (0, 1, 2):\n"
                                   "        os.close(fd)\n"
                                   "    time.sleep(600)\n");
  const fs::path marker = dir_.path() / "early";
  NodeOutput out = RunPython(early, json::Quote(marker.string()));
  EXPECT_EQ(out.Err.message(), "error ejecutando python: exit status 3 ()");
  const pid_t child = std::stoi(testing::readFile(marker));
  awaitEnd(child);
}

// A call's code that puts a socket of its own where the report socket was gets
// nothing written to it: the end is told on the call's own socket or not at all
// (then the server tells it), and the answer is the same.
TEST_F(PythonServerTest, TheEndIsToldOnlyOnTheCallsOwnSocket) {
  const std::string swap = script("swap.py",
                                  "import os, socket\n"
                                  "def main(p):\n"
                                  "    theirs, ours = socket.socketpair()\n"
                                  "    for f in os.listdir('/proc/self/fd'):\n"
                                  "        try:\n"
                                  "            target = os.readlink('/proc/self/fd/' + f)\n"
                                  "        except OSError:\n"
                                  "            continue\n"
                                  "        if target.startswith('socket:') and int(f) not in (theirs.fileno(), ours.fileno()):\n"
                                  "            os.dup2(theirs.fileno(), int(f))\n"
                                  "            replaced = int(f)\n"
                                  "    if os.fork() == 0:\n"
                                  "        os.close(replaced)\n"
                                  "        theirs.close()\n"
                                  "        got = b''\n"
                                  "        while True:\n"
                                  "            part = ours.recv(64)\n"
                                  "            if not part:\n"
                                  "                break\n"
                                  "            got += part\n"
                                  "        with open(p, 'wb') as f:\n"
                                  "            f.write(got)\n"
                                  "        os._exit(0)\n"
                                  "    ours.close()\n"
                                  "    return {'ok': True}\n");
  const fs::path received = dir_.path() / "received";
  EXPECT_EQ(call(swap, json::Quote(received.string()))["ok"], true);
  EXPECT_TRUE(fs::exists(received));
  EXPECT_EQ(testing::readFile(received), "");
}

// The environment and the working folder are the caller's at the time of the call.
TEST_F(PythonServerTest, TheCallersEnvironmentAndFolderOfTheMoment) {
  const std::string path = script("where.py",
                                  "import os\n"
                                  "def main(p):\n"
                                  "    return {'env': os.environ.get('TULVAR_SEEN'), 'cwd': os.getcwd()}\n");
  for (const std::string value : {"one", "two"}) {
    testing::ScopedEnv env("TULVAR_SEEN", value);
    const fs::path folder = dir_.path() / value;
    fs::create_directories(folder);
    testing::ScopedCwd cwd(folder);
    json::Value seen = call(path);
    EXPECT_EQ(seen["env"], value);
    EXPECT_EQ(seen["cwd"], folder.string());
  }
  // A folder changed between calls needs no new server (the environment does, above).
  call(path);
  const std::vector<pid_t> first = PythonServerPids();
  testing::ScopedCwd cwd(scripts_);
  EXPECT_EQ(call(path)["cwd"], scripts_.string());
  EXPECT_EQ(PythonServerPids(), first);
}

// kill -9 between calls: the next call gets a new server and succeeds, whether the
// old one is seen dead before the call or only when the call reaches it.
TEST_F(PythonServerTest, AKilledServerIsReplacedOnTheNextCall) {
  const std::string path = script("ok.py", "def main(p):\n    return {'ok': p['n']}\n");
  EXPECT_EQ(call(path, R"({"n": 1})")["ok"], 1.0);
  for (const bool awaited : {true, false}) {
    ASSERT_EQ(PythonServerPids().size(), 1u);
    const pid_t old = PythonServerPids()[0];
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    if (awaited) awaitEnd(old);
    const PythonCallCounts before = PythonCalls();
    EXPECT_EQ(call(path, R"({"n": 2})")["ok"], 2.0) << (awaited ? "after the end" : "right after the kill");
    EXPECT_EQ(PythonCalls().Served - before.Served, 1);
    EXPECT_FALSE(running(old));
  }
}

// The child a server keeps forked ahead, killed while it waits: the next call goes
// to a new one from the same server and succeeds.
TEST_F(PythonServerTest, AKilledSpareIsReplacedByItsServer) {
  const std::string path = script("ok.py", "def main(p):\n    return {'ok': p['n']}\n");
  EXPECT_EQ(call(path, R"({"n": 1})")["ok"], 1.0);
  ASSERT_EQ(PythonServerPids().size(), 1u);
  const pid_t server = PythonServerPids()[0];
  for (int n = 2; n <= 3; ++n) {
    std::vector<pid_t> spares;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((spares = sparesOf(server)).empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(spares.size(), 1u);
    ASSERT_EQ(::kill(spares[0], SIGKILL), 0);
    awaitEnd(spares[0]);
    const PythonCallCounts before = PythonCalls();
    EXPECT_EQ(call(path, "{\"n\": " + std::to_string(n) + "}")["ok"], static_cast<double>(n));
    EXPECT_EQ(PythonCalls().Served - before.Served, 1);
    EXPECT_EQ(PythonServerPids(), std::vector<pid_t>{server});
  }
}

// A server killed while its child runs: the call fails at once saying so, and the
// child, which nobody can reap for us any more, is killed rather than left running.
TEST_F(PythonServerTest, AServerKilledDuringACallFailsItAndEndsItsChild) {
  const std::string hang = script("hang.py",
                                  "import os, time\n"
                                  "def main(p):\n"
                                  "    with open(p + '.tmp', 'w') as f:\n"
                                  "        f.write(str(os.getpid()))\n"
                                  "    os.rename(p + '.tmp', p)\n"
                                  "    time.sleep(600)\n");
  const fs::path marker = dir_.path() / "child";
  NodeOutput out;
  std::thread caller([&] { out = RunPython(hang, json::Quote(marker.string())); });
  while (!fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t child = std::stoi(testing::readFile(marker));
  ASSERT_EQ(PythonServerPids().size(), 1u);
  ASSERT_EQ(::kill(PythonServerPids()[0], SIGKILL), 0);
  caller.join();
  EXPECT_EQ(out.Err.message(), "error ejecutando python: the Python server ended before the call did ()");
  // Ended: gone, or a zombie of whoever adopted it.
  for (;;) {
    const std::string stat = testing::readFile("/proc/" + std::to_string(child) + "/stat");
    if (stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A runner or interpreter that changed on disk, or another environment, gets a new
// server: a fresh interpreter would start differently too. The old one ends.
TEST_F(PythonServerTest, AChangedRunnerOrEnvironmentGetsANewServer) {
  const std::string path = script("ok.py", "def main(p):\n    return 1\n");
  call(path);
  const pid_t first = PythonServerPids().at(0);
  call(path);
  EXPECT_TRUE(running(first));

  writeFile(runner_, testing::readFile(runner_) + "\n# a newer runner\n");
  call(path);
  ASSERT_EQ(PythonServerPids().size(), 1u);
  const pid_t second = PythonServerPids()[0];
  EXPECT_NE(second, first);

  testing::ScopedEnv env("PYTHONTULVARTEST", "1");
  call(path);
  ASSERT_EQ(PythonServerPids().size(), 1u);
  EXPECT_NE(PythonServerPids()[0], second);
}

// An interpreter that cannot serve (here a wrapper that refuses the server mode) runs
// every call as a fresh interpreter with the same result, and is asked only once.
TEST_F(PythonServerTest, AnInterpreterThatCannotServeRunsCallsFresh) {
  const fs::path log = dir_.path() / "asked";
  const fs::path wrapper = dir_.path() / "python-wrapper";
  writeFile(wrapper, "#!/bin/sh\n"
                     "if [ \"$2\" = --serve-forks ]; then echo serve >> '" + log.string() + "'; exit 3; fi\n"
                     "exec " + kInterpreter + " \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  configuration::AppConfig config = *configuration::Active();
  config.ConfigPython.PathInterpret = wrapper.string();
  configuration::SetActive(config);

  const std::string path = script("ok.py", "def main(p):\n    return p['n'] * 2\n");
  const PythonCallCounts before = PythonCalls();
  for (int n = 1; n <= 3; ++n) {
    NodeOutput out = RunPython(path, "{\"n\": " + std::to_string(n) + "}");
    ASSERT_FALSE(out.Err) << out.Err.message();
    EXPECT_EQ(out.Text, std::to_string(2 * n) + "\n");
  }
  EXPECT_EQ(PythonCalls().Spawned - before.Spawned, 3);
  EXPECT_EQ(PythonCalls().Served, before.Served);
  EXPECT_EQ(testing::readFile(log), "serve\n");
  EXPECT_TRUE(PythonServerPids().empty());
}

// While one child sleeps and another floods its output, other calls run to their end
// through the same server; cancelling both ends them at once.
TEST_F(PythonServerTest, HangingAndFloodingChildrenHoldUpNoOtherCall) {
  const std::string hang = script("hang.py",
                                  "import time\n"
                                  "def main(p):\n"
                                  "    open(p, 'w').close()\n"
                                  "    time.sleep(600)\n");
  const std::string flood = script("flood.py",
                                   "import sys\n"
                                   "def main(p):\n"
                                   "    open(p, 'w').close()\n"
                                   "    while True:\n"
                                   "        sys.stdout.write('y' * 65536)\n"
                                   "        sys.stderr.write('z' * 65536)\n");
  const std::string quick = script("quick.py", "def main(p):\n    return p\n");
  const fs::path hanging = dir_.path() / "hanging", flooding = dir_.path() / "flooding";
  call(quick, "0");

  const PythonCallCounts before = PythonCalls();
  RunContext hangCtx, floodCtx;
  NodeOutput hung, flooded;
  std::thread a([&] { hung = RunPython(hangCtx, hang, json::Quote(hanging.string())); });
  std::thread b([&] { flooded = RunPython(floodCtx, flood, json::Quote(flooding.string())); });
  while (!fs::exists(hanging) || !fs::exists(flooding)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(call(quick, std::to_string(i)), static_cast<double>(i));
  hangCtx.Cancel();
  floodCtx.Cancel();
  a.join();
  b.join();
  EXPECT_EQ(hung.Err.message(), kCancelledText);
  EXPECT_EQ(flooded.Err.message(), kCancelledText);
  EXPECT_EQ(PythonCalls().Served - before.Served, 7);
}

}  // namespace
}  // namespace tulvar::controller
