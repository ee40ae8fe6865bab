// The Python nodes against the real interpreter: what reaches the child, what comes
// back, how failures read, package imports, placeholders and temporary scripts.
#include "controller/python_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configuration/configuration.h"
#include "controller/python_server.h"
#include "json/json.h"
#include "support/test_env.h"

namespace tulvar::controller {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// The interpreter every test configures; SetUp stops a test at once when it is missing, rather
// than letting each call fail on its own.
constexpr const char* kInterpreter = "/usr/bin/python3";

// Collects every file and folder below the given folder as paths relative to it, so a folder with
// one subfolder a holding b.py gives "a" and "a/b.py". An empty folder gives an empty vector,
// which is what the tests expect of tmp_ once temporary scripts and bytecode caches should be
// gone.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  return names;
}

// Writes a JSON value as text for node configs and payloads. A value that cannot be written fails
// the test and gives an empty string, so the caller goes on with input that fails in turn.
std::string text(const json::Value& v) {
  Result<std::string> out = json::Write(v);
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

// Every node gets the ID "node-1", the given type and the parsed config. Text that does not parse
// fails the test and leaves Config at its default value, which the node then decodes.
models::Nodes makeNode(const std::string& type, const std::string& configJson) {
  models::Nodes node;
  node.ID = "node-1";
  node.Type = type;
  Result<json::Value> config = json::Parse(configJson);
  EXPECT_TRUE(config) << configJson;
  if (config) node.Config = *config;
  return node;
}

// Scripts live in a temporary folder registered as the "py" target; temporary
// scripts go to a private TMPDIR so leftovers can be seen. Every test runs twice:
// with calls forked from a warm server and with a fresh interpreter per call, and
// checks that its calls really took that way.
class PythonTest : public ::testing::TestWithParam<bool> {
 protected:
  // Counters are recorded after the server mode is set and before any call, so TearDown measures
  // only this test's calls. The configuration maps target "py" to scripts_ and names the runner
  // from the source tree.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kInterpreter)) << "the tests need " << kInterpreter;
    // True sends calls to warm servers; false makes each call start a fresh interpreter.
    EnablePythonServers(GetParam());
    callsBefore_ = PythonCalls();
    fs::create_directories(scripts_);
    fs::create_directories(tmp_);
    configuration::AppConfig config = configuration::DefaultConfig();
    config.ConfigPython.PathInterpret = kInterpreter;
    config.ConfigPython.PyRunner = std::string(TULVAR_SOURCE_DIR) + "/python/py_running.py";
    // Only the key "py" is mapped. The target tests rely on every other key, including "PY", being
    // unknown.
    config.ConfigPython.PathDefaultFilePython = std::map<std::string, std::string>{{"py", scripts_.string()}};
    configuration::SetActive(config);
  }
  // In the Warm run, fresh spawns may grow only by freshCallsAllowed_; in the Fresh run, the
  // served count must not grow at all. Servers are then stopped and the mode is set back to warm,
  // so the next test starts from that mode whichever run this was.
  void TearDown() override {
    configuration::SetActive(configuration::AppConfig{});
    const PythonCallCounts after = PythonCalls();
    if (GetParam()) {
      EXPECT_EQ(after.Spawned - callsBefore_.Spawned, freshCallsAllowed_) << "calls that missed the warm server";
    } else {
      EXPECT_EQ(after.Served, callsBefore_.Served) << "calls that used a warm server";
    }
    StopPythonServers();
    EnablePythonServers(true);
  }

  // Edits a copy of the active configuration and activates it, so everything SetUp chose and the
  // change does not touch stays as it was. It dereferences Active(), so it relies on SetUp having
  // set a configuration.
  void configure(const std::function<void(configuration::AppConfig&)>& change) {
    configuration::AppConfig config = *configuration::Active();
    change(config);
    configuration::SetActive(config);
  }

  // The name may contain subfolders, as in "sub/calc.py". The returned absolute path is what
  // RunPython takes.
  std::string script(const std::string& name, const std::string& code) {
    writeFile(scripts_ / name, code);
    return (scripts_ / name).string();
  }

  // Runs the Calc Python node with config {"file": file, "target": target}. The default target
  // "py" is the only key SetUp maps, and a fresh Builder is used for each call.
  NodeOutput calc(const std::string& file, const std::string& input, const std::string& target = "py") {
    models::Builder doc;
    return python_.ExecuteNodeCalcPy(
        doc, input, makeNode("Calc Python", text(json::Value{{"file", file}, {"target", target}})));
  }

  // Takes the config as raw JSON text, so tests can hand the node fields of the wrong type.
  NodeOutput writePy(const std::string& configJson, const std::string& input) {
    models::Builder doc;
    return python_.ExecuteNodeWritePy(doc, input, makeNode("WritePython", configJson));
  }

  PythonInternal python_;
  // Counters as they stood in SetUp, compared in TearDown.
  PythonCallCounts callsBefore_;
  // Calls of the test that no warm server can take (no interpreter, a runner that
  // is not ours).
  int64_t freshCallsAllowed_ = 0;
  // Members are built in declaration order, so root_ and the paths after it use dir_ only once it
  // exists.
  testing::TempDir dir_{"tulvar-python"};
  fs::path root_ = dir_.path();
  fs::path scripts_ = root_ / "scripts";
  fs::path tmp_ = root_ / "tmp";
  // TMPDIR points at tmp_ for the whole test, so WritePython's temporary scripts land where
  // entriesOf(tmp_) can find any leftovers.
  testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
  // Python's own default: bytecode is cached, so a leftover cache would show.
  testing::ScopedEnv noBytecode_{"PYTHONDONTWRITEBYTECODE", std::nullopt};
};

TEST(NormalizePayload, JsonIsReencodedAndAnythingElsePassesUnchanged) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"({"b": 1, "a": [1.0, 2]})", R"({"a":[1,2],"b":1})"},
      {" [ 1e21, 1e-7, 0.000001, -0.0 ] ", "[1e+21,1e-7,0.000001,-0]"},
      {"9007199254740993", "9007199254740992"},
      {R"("<a & b>")", R"("\u003ca \u0026 b\u003e")"},
      {"true", "true"},
      {"null", "null"},
      {"hello world", "hello world"},
      {"{\"a\": 1", "{\"a\": 1"},
      {"", ""},
      {"  \n", "  \n"},
      {"1e400", "1e400"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizePayload(c.in), c.out) << c.in;
}

// The echo script dumps dicts and lists with json.dumps and returns repr of anything else. The
// output therefore shows the type Python received: objects for JSON text, a quoted str for
// everything else.
TEST_P(PythonTest, PayloadReachesTheFunctionNormalised) {
  std::string path = script("echo.py",
                            "import json\n"
                            "def main(p):\n"
                            "    return repr(p) if not isinstance(p, (dict, list)) else json.dumps(p)\n");
  struct Case {
    std::string payload;
    std::string output;
  };
  // The 9007199254740993 case shows the rounding happens before Python sees the payload, because
  // Python's json module would keep the exact integer. The UTF-8 text reaches Python unchanged as
  // a str.
  const std::vector<Case> cases = {
      // Python keeps keys in the order of the text it read.
      {R"({"b": 1, "a": [1.0, 2]})", "{\"a\": [1, 2], \"b\": 1}\n"},
      {"not json at all", "'not json at all'\n"},
      {"", "''\n"},
      {"9007199254740993", "9007199254740992\n"},
      {"\"caf\xc3\xa9\"", "'caf\xc3\xa9'\n"},
  };
  for (const Case& c : cases) {
    NodeOutput out = RunPython(path, c.payload);
    ASSERT_FALSE(out.Err) << out.Err.message();
    EXPECT_EQ(out.Text, c.output) << c.payload;
  }
}

TEST_P(PythonTest, ResultsArePrintedInPythonsFormWithOneLineEnd) {
  struct Case {
    std::string body;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"return {'x': 1}", "{\"x\": 1}\n"},
      {"return None", "None\n"},
      {"pass", "None\n"},
      {"return [1, 'two', None, True]", "[1, \"two\", null, true]\n"},
      {"return {'k': '\\u00e9'}", "{\"k\": \"\\u00e9\"}\n"},
      {"return 'plain text'", "plain text\n"},
      {"return 'two\\nlines\\n'", "two\nlines\n\n"},
      {"return True", "True\n"},
      {"return 1.5", "1.5\n"},
      {"return 10**20", "100000000000000000000\n"},
      // Not serialisable as JSON: the text form, as a JSON string.
      {"return {'s': {1}}", "\"{'s': {1}}\"\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own file name, r0.py, r1.py and so on, with the body indented under main.
    std::string path = script("r" + std::to_string(i) + ".py", "def main(p):\n    " + cases[i].body + "\n");
    NodeOutput out = RunPython(path, "{}");
    ASSERT_FALSE(out.Err) << cases[i].body << ": " << out.Err.message();
    EXPECT_EQ(out.Text, cases[i].output) << cases[i].body;
  }
}

// Each failure must give empty Text and a message that starts with the prefix, the cause and " (",
// contains the expected fragment of standard error, and ends with ")". The cause is "exit status
// N" for an exit and "signal: Killed" for SIGKILL. An empty fragment is always found, since
// find("") returns 0.
TEST_P(PythonTest, FailuresCarryTheCauseAndTheStandardError) {
  struct Case {
    std::string code;
    std::string cause;
    std::string inStderr;
  };
  const std::vector<Case> cases = {
      {"def main(p):\n    raise ValueError('boom')\n", "exit status 1", "ValueError: boom"},
      {"def other(p):\n    return 1\n", "exit status 1", "AttributeError"},
      {"import no_such_module_here\ndef main(p):\n    return 1\n", "exit status 1", "ModuleNotFoundError"},
      {"def main(p) return 1\n", "exit status 1", "SyntaxError"},
      {"import sys\ndef main(p):\n    sys.stderr.write('custom')\n    sys.exit(3)\n", "exit status 3", "custom"},
      {"import os, signal\ndef main(p):\n    os.kill(os.getpid(), signal.SIGKILL)\n", "signal: Killed", ""},
  };
  // A file without main and a file with a syntax error both end with status 1. sys.exit(3) keeps
  // its own code, and the text the script wrote to standard error shows in the message.
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string path = script("f" + std::to_string(i) + ".py", cases[i].code);
    NodeOutput out = RunPython(path, "{}");
    ASSERT_TRUE(out.Err) << cases[i].code;
    const std::string& msg = out.Err.message();
    // rfind with start position 0 can only match at the front, so this checks that the message
    // starts with the text.
    EXPECT_EQ(msg.rfind("error ejecutando python: " + cases[i].cause + " (", 0), 0u) << msg;
    EXPECT_NE(msg.find(cases[i].inStderr), std::string::npos) << msg;
    EXPECT_EQ(msg.back(), ')') << msg;
    EXPECT_EQ(out.Text, "");
  }
}

// What a script meets in its process is what a fresh start gives it: children of its
// own share its outputs (and the call waits for the last one to let go of them), its
// input has been read to the end by the runner, the arguments are the runner's.
TEST_P(PythonTest, ScriptsMeetTheProcessOfAFreshStart) {
  // In the subprocess case the script flushes first, so "echoed" comes before "after". In the
  // third case the forked child writes "late" 0.3 s after main has returned, and it still appears.
  // In the last case argv[0] and __main__ are the runner, argv[2] is "main", and __name__ is the
  // file's stem "s4".
  struct Case {
    std::string code;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"import os\ndef main(p):\n    pid = os.fork()\n    if pid == 0:\n        os.write(1, b'child\\n')\n"
       "        os._exit(0)\n    os.waitpid(pid, 0)\n    return 'parent'\n",
       "child\nparent\n"},
      {"import subprocess, sys\ndef main(p):\n    sys.stdout.flush()\n"
       "    subprocess.run(['/bin/echo', 'echoed'], check=True)\n    return 'after'\n",
       "echoed\nafter\n"},
      {"import os, time\ndef main(p):\n    if os.fork() == 0:\n        time.sleep(0.3)\n"
       "        os.write(1, b'late\\n')\n        os._exit(0)\n    return 'early'\n",
       "early\nlate\n"},
      {"import sys\ndef main(p):\n    return repr(sys.stdin.read())\n", "''\n"},
      {"import os, sys\ndef main(p):\n    return [os.path.basename(sys.argv[0]), sys.argv[2], __name__,\n"
       "            os.path.basename(sys.modules['__main__'].__file__)]\n",
       "[\"py_running.py\", \"main\", \"s4\", \"py_running.py\"]\n"},
  };
  // The payload {"in": 1} is the same for every case. None of the cases reads it.
  for (size_t i = 0; i < cases.size(); ++i) {
    NodeOutput out = RunPython(script("s" + std::to_string(i) + ".py", cases[i].code), "{\"in\": 1}");
    ASSERT_FALSE(out.Err) << cases[i].code << ": " << out.Err.message();
    EXPECT_EQ(out.Text, cases[i].output) << cases[i].code;
  }
}

// "noise" goes to standard error of a call that succeeds, and only the standard output "ok\n"
// comes back. The empty payload reaches Python as ''.
TEST_P(PythonTest, StandardErrorOfASuccessfulChildIsDiscarded) {
  std::string path = script("warn.py",
                            "import sys\n"
                            "def main(p):\n"
                            "    print('noise', file=sys.stderr)\n"
                            "    return 'ok'\n");
  NodeOutput out = RunPython(path, "");
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "ok\n");
}

// Both forms fail before any Python runs. The message keeps the prefix, names the interpreter, and
// ends in " ()" because no standard error was captured. The same ok.py is rewritten on each pass.
TEST_P(PythonTest, MissingInterpreterLeavesEmptyParentheses) {
  freshCallsAllowed_ = 1;  // the absolute path is spawned and fails; the bare name is never found
  for (const std::string interpreter : {"/nonexistent/bin/python3", "tulvar-no-such-python"}) {
    configure([&](configuration::AppConfig& c) { c.ConfigPython.PathInterpret = interpreter; });
    NodeOutput out = RunPython(script("ok.py", "def main(p):\n    return 1\n"), "{}");
    ASSERT_TRUE(out.Err) << interpreter;
    const std::string& msg = out.Err.message();
    EXPECT_EQ(msg.rfind("error ejecutando python: ", 0), 0u) << msg;
    EXPECT_EQ(msg.substr(msg.size() - 3), " ()") << msg;
    EXPECT_NE(msg.find(interpreter), std::string::npos) << msg;
  }
}

// A bare interpreter name is looked up only in PATH entries that are absolute folders. An empty
// PATH, ".", empty entries (":" or a trailing ":", which POSIX reads as the current folder) and
// the relative "bin" must all fail, even though the working folder holds tulvar-py.
// "/nonexistent:" + bin succeeds through its second entry.
TEST_P(PythonTest, InterpreterIsLookedUpInPathButNeverInTheWorkingFolder) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // A symlink to the real interpreter, so a lookup that finds it actually runs the script.
  fs::create_symlink(kInterpreter, bin / "tulvar-py");
  // The working folder is bin itself. In "bin:.:", the entry "bin" would mean bin/bin, and only
  // "." or an empty entry could reach tulvar-py.
  testing::ScopedCwd cwd(bin);

  struct Case {
    std::string path;
    bool found;
  };
  const std::vector<Case> cases = {
      {bin.string(), true},
      {"/nonexistent:" + bin.string(), true},
      {"", false},
      {".", false},
      {":", false},
      {"bin:.:", false},
      {"/nonexistent", false},
  };
  // The interpreter is configured as a bare name, so its lookup goes through PATH.
  configure([](configuration::AppConfig& c) { c.ConfigPython.PathInterpret = "tulvar-py"; });
  std::string code = script("ok.py", "def main(p):\n    return 'ran'\n");
  for (const Case& c : cases) {
    // PATH is set for this pass only. The interpreter setting stays the bare "tulvar-py"
    // throughout.
    testing::ScopedEnv path("PATH", c.path);
    NodeOutput out = RunPython(code, "");
    if (c.found) {
      EXPECT_FALSE(out.Err) << c.path << ": " << out.Err.message();
      EXPECT_EQ(out.Text, "ran\n") << c.path;
    } else {
      EXPECT_TRUE(out.Err) << "PATH=\"" << c.path << "\" ran the program from the working folder";
    }
  }
}

// 4 MiB to standard error, 4 MiB to standard output, then 4 MiB more to standard error, against 6
// MiB of input. Each far exceeds a pipe's buffer, so the call must drain both outputs while it is
// still writing the input.
TEST_P(PythonTest, MegabytesOnBothOutputsAndTheInputDoNotDeadLock) {
  std::string path = script("big.py",
                            "import sys\n"
                            "def main(p):\n"
                            "    sys.stderr.write('e' * (4 << 20))\n"
                            "    sys.stdout.write('o' * (4 << 20))\n"
                            "    sys.stderr.write('E' * (4 << 20))\n"
                            "    return len(p)\n");
  const std::string payload(6 << 20, 'x');  // not JSON: passed as it is
  NodeOutput out = RunPython(path, payload);
  ASSERT_FALSE(out.Err) << out.Err.message().substr(0, 300);
  // Expected size: 4194304 bytes of 'o', plus the 7 digits of len(p) = 6291456 (the payload is not
  // JSON, so it arrives as a str), plus one newline.
  EXPECT_EQ(out.Text.size(), (4u << 20) + std::to_string(6 << 20).size() + 1);
  EXPECT_EQ(out.Text.substr(out.Text.size() - 8), "6291456\n");

  // The same volume on standard error of a failing child comes back whole.
  std::string failing = script("bigfail.py",
                               "import sys\n"
                               "def main(p):\n"
                               "    sys.stdout.write('o' * (3 << 20))\n"
                               "    sys.stderr.write('e' * (3 << 20))\n"
                               "    sys.exit(2)\n");
  // The failing child's 3 MiB of standard output does not appear in the message. Its 3 MiB of
  // standard error fills the parentheses whole.
  out = RunPython(failing, payload);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err.message(), "error ejecutando python: exit status 2 (" + std::string(3 << 20, 'e') + ")");
}

// The runner is replaced by a script that exits with status 5 without reading its input. Since
// that runner is not ours, this call is allowed to miss the warm server.
TEST_P(PythonTest, AChildThatNeverReadsItsInputStillFinishes) {
  freshCallsAllowed_ = 1;
  // A runner that exits at once: the payload, far more than a pipe holds, meets a
  // closed pipe. The write must end quietly (no SIGPIPE for the whole program).
  configure([&](configuration::AppConfig& c) {
    // script() writes noread.py under scripts_ and returns its path, which becomes the configured
    // runner.
    c.ConfigPython.PyRunner = script("noread.py", "import sys\nsys.exit(5)\n");
  });
  NodeOutput out = RunPython(script("unused.py", "def main(p):\n    return 1\n"), std::string(8 << 20, 'x'));
  ASSERT_TRUE(out.Err);
  // The parentheses are empty because the runner wrote nothing to standard error.
  EXPECT_EQ(out.Err.message(), "error ejecutando python: exit status 5 ()");
}

TEST_P(PythonTest, PackageScriptIsImportedByItsDottedNameWithRelativeImports) {
  writeFile(scripts_ / "app" / "__init__.py", "");
  writeFile(scripts_ / "app" / "core" / "__init__.py", "");
  writeFile(scripts_ / "app" / "core" / "helper.py", "VALUE = 41\n");
  writeFile(scripts_ / "app" / "core" / "test.py",
            "import sys\n"
            "from .helper import VALUE\n"
            "from . import helper\n"
            "def main(p):\n"
            "    return {'name': __name__, 'package': __package__, 'value': VALUE + p['add'],\n"
            "            'first': sys.path[0]}\n");
  NodeOutput out = calc("app/core/test.py", R"({"add": 1})");
  ASSERT_FALSE(out.Err) << out.Err.message();
  Result<json::Value> result = json::Parse(out.Text);
  ASSERT_TRUE(result) << out.Text;
  EXPECT_EQ((*result)["name"], "app.core.test");
  EXPECT_EQ((*result)["package"], "app.core");
  EXPECT_EQ((*result)["value"], 42.0);
  EXPECT_EQ((*result)["first"], scripts_.string());
}

// Paths are cleaned without touching the disk. Doubled slashes and "." go, and ".." removes the
// part before it. A file starting with "/" stays inside the folder ("/abs.py" gives "/py/abs.py").
// ".." above "/" stays at "/". A relative folder keeps the extra "..": "rel/dir" plus
// "../../../x.py" gives "../x.py". If one side is empty the result is the other side, and two
// empty sides give "".
TEST(JoinPath, JoinsAndCleans) {
  struct Case {
    std::string folder, file, out;
  };
  const std::vector<Case> cases = {
      {"/py", "sub/calc.py", "/py/sub/calc.py"},
      {"/py/", "./sub//calc.py", "/py/sub/calc.py"},
      {"/py/a", "../b/c.py", "/py/b/c.py"},
      {"/py", "/abs.py", "/py/abs.py"},
      {"/", "../../x.py", "/x.py"},
      {"rel/dir", "../../../x.py", "../x.py"},
      {"", "x.py", "x.py"},
      {"/py", "", "/py"},
      {"", "", ""},
      {"/py", "sub/..", "/py"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.folder, c.file), c.out) << c.folder << " + " << c.file;
}

// All three spellings clean to scripts_/sub/calc.py, as abspath(__file__) shows; n = 21 doubles to
// 42. The folder "other" does not exist, so "other/../sub" resolves only because cleaning is
// lexical.
TEST_P(PythonTest, CalcPythonRunsTheFileInTheChosenFolder) {
  script("sub/calc.py", "import os\ndef main(p):\n    return os.path.abspath(__file__) + ' ' + str(p['n'] * 2)\n");
  for (const std::string file : {"sub/calc.py", "./sub//calc.py", "other/../sub/calc.py"}) {
    NodeOutput out = calc(file, R"({"n": 21})");
    ASSERT_FALSE(out.Err) << file << ": " << out.Err.message();
    EXPECT_EQ(out.Text, (scripts_ / "sub" / "calc.py").string() + " 42\n") << file;
  }
}

// An empty, unknown or differently cased target ends in "error de proceso" with no output. This
// holds even when the file is an absolute path that exists, and when no target map is configured.
// Once an empty key is mapped, the target "" runs like any other.
TEST_P(PythonTest, CalcPythonWithoutAKnownTargetFailsWithoutRunning) {
  script("calc.py", "def main(p):\n    return 1\n");
  // The file exists as a path of its own too: it must still not be used.
  std::string absolute = (scripts_ / "calc.py").string();
  struct Case {
    std::string target;
    std::string file;
  };
  // "PY" failing while "py" is mapped shows the target lookup is case-sensitive.
  for (const Case& c : std::vector<Case>{{"", "calc.py"}, {"", absolute}, {"nope", "calc.py"}, {"PY", "calc.py"}}) {
    NodeOutput out = calc(c.file, "{}", c.target);
    ASSERT_TRUE(out.Err) << c.target;
    EXPECT_EQ(out.Err.message(), "error de proceso");
    EXPECT_EQ(out.Text, "");
  }

  configure([](configuration::AppConfig& c) { c.ConfigPython.PathDefaultFilePython.reset(); });
  EXPECT_EQ(calc("calc.py", "{}").Err.message(), "error de proceso");

  // An empty key is a key like any other.
  configure([&](configuration::AppConfig& c) {
    c.ConfigPython.PathDefaultFilePython = std::map<std::string, std::string>{{"", scripts_.string()}};
  });
  NodeOutput out = calc("calc.py", "{}", "");
  EXPECT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "1\n");
}

// A field of the wrong type (file as a number, exposes as an object) gives a decoding error that
// names the field instead of "error de proceso". No temporary script is written for it.
TEST_P(PythonTest, UndecodableConfigIsReturnedUnchanged) {
  models::Builder doc;
  NodeOutput calcOut = python_.ExecuteNodeCalcPy(doc, "{}", makeNode("Calc Python", R"({"file": 5, "target": "py"})"));
  ASSERT_TRUE(calcOut.Err);
  EXPECT_NE(calcOut.Err.message(), "error de proceso");
  EXPECT_NE(calcOut.Err.message().find("file"), std::string::npos) << calcOut.Err.message();

  NodeOutput writeOut = writePy(R"({"code": "x", "exposes": {"a": 1}})", "{}");
  ASSERT_TRUE(writeOut.Err);
  EXPECT_NE(writeOut.Err.message().find("exposes"), std::string::npos) << writeOut.Err.message();
  EXPECT_EQ(entriesOf(tmp_), std::vector<std::string>{});
}

// Each child opens the FIFO from one end. alarm(60) ends a child still blocked after a minute by
// SIGALRM, so two calls run one after the other fail instead of hanging.
TEST_P(PythonTest, TwoNodesRunAtTheSameTime) {
  // Each child meets the other through a FIFO, whose opening blocks until both
  // ends are open: run one after the other, the first would wait for ever (the
  // alarm ends it instead).
  const fs::path fifo = root_ / "meet";
  // The FIFO is readable and writable only by the owner.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string writer = script("w.py",
                              "import signal\n"
                              "def main(p):\n"
                              "    signal.alarm(60)\n"
                              "    with open(p['fifo'], 'w') as f:\n"
                              "        f.write('hello')\n"
                              "    return 'wrote'\n");
  std::string reader = script("r.py",
                              "import signal\n"
                              "def main(p):\n"
                              "    signal.alarm(60)\n"
                              "    with open(p['fifo']) as f:\n"
                              "        return f.read()\n");
  // Both children get the same payload and find the FIFO path under "fifo".
  const std::string payload = text(json::Value{{"fifo", fifo.string()}});
  NodeOutput a, b;
  std::thread ta([&] { a = RunPython(writer, payload); });
  std::thread tb([&] { b = RunPython(reader, payload); });
  ta.join();
  tb.join();
  EXPECT_FALSE(a.Err) << a.Err.message();
  EXPECT_FALSE(b.Err) << b.Err.message();
  EXPECT_EQ(a.Text, "wrote\n");
  EXPECT_EQ(b.Text, "hello\n");
}

// The type is trimmed and compared without case (" INT ", " Dict"). An int is kept as written if
// it fits a signed 64-bit value ("+7" and "007" included); a blank int is 0; spaces, decimals, hex
// and underscores fail with the value quoted. A float is kept as written, with 1e-400 and inf
// accepted but 1e400 rejected; a blank float is 0.0. A bool is True only for the listed yes-words,
// False for any other text, and never an error. A dict or list is blank as {} or [], valid JSON of
// any kind is re-encoded compactly, invalid text passes verbatim. Every other type gives an
// escaped JSON string.
TEST(ConvertExpose, EveryRuleOfTheTable) {
  struct Case {
    std::string type, value, literal, error;
  };
  const std::vector<Case> cases = {
      {"int", "", "0", ""},
      {"int", "   ", "0", ""},
      {"int", "42", "42", ""},
      {"int", "-7", "-7", ""},
      {"int", "+7", "+7", ""},
      {"int", "007", "007", ""},
      {"int", "9223372036854775807", "9223372036854775807", ""},
      {"int", "-9223372036854775808", "-9223372036854775808", ""},
      {"int", "9223372036854775808", "", "valor '9223372036854775808' no es int"},
      {"int", "4.2", "", "valor '4.2' no es int"},
      {"int", " 42", "", "valor ' 42' no es int"},
      {"int", "0x10", "", "valor '0x10' no es int"},
      {"int", "-", "", "valor '-' no es int"},
      {"int", "1_000", "", "valor '1_000' no es int"},
      {" INT ", "5", "5", ""},
      {"float", "", "0.0", ""},
      {"float", " \t", "0.0", ""},
      {"float", "3.14", "3.14", ""},
      {"float", "-1e-7", "-1e-7", ""},
      {"float", "42", "42", ""},
      {"float", ".5", ".5", ""},
      {"float", "inf", "inf", ""},
      {"float", "1e-400", "1e-400", ""},
      {"float", "1e400", "", "valor '1e400' no es float"},
      {"float", " 1.5", "", "valor ' 1.5' no es float"},
      {"float", "1.5 ", "", "valor '1.5 ' no es float"},
      {"float", "1,5", "", "valor '1,5' no es float"},
      {"float", "abc", "", "valor 'abc' no es float"},
      {"bool", "true", "True", ""},
      {"bool", " TRUE ", "True", ""},
      {"bool", "1", "True", ""},
      {"bool", "S\xc3\x8d", "True", ""},
      {"bool", "s\xc3\xad", "True", ""},
      {"bool", "Si", "True", ""},
      {"bool", "yes", "True", ""},
      {"bool", "no", "False", ""},
      {"bool", "", "False", ""},
      {"bool", "0", "False", ""},
      {"bool", "verdadero", "False", ""},
      {"dict", "", "{}", ""},
      {"list", "  ", "[]", ""},
      {"dict", R"({"b": 1, "a": 2})", R"({"a":2,"b":1})", ""},
      {"list", "[1, 2.0, true, null]", "[1,2,true,null]", ""},
      {"dict", "[1]", "[1]", ""},
      {"dict", "5", "5", ""},
      {"dict", "{'a': 1}", "{'a': 1}", ""},
      {"list", "not json", "not json", ""},
      {" Dict", " {} ", "{}", ""},
      {"string", "a\"b", "\"a\\\"b\"", ""},
      {"str", "<a&b>", "\"\\u003ca\\u0026b\\u003e\"", ""},
      {"string", "line\nnext\\", "\"line\\nnext\\\\\"", ""},
      {"string", "", "\"\"", ""},
      {"json", R"({"k": 1})", R"("{\"k\": 1}")", ""},
      {"", "x", "\"x\"", ""},
      {"text", "42", "\"42\"", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> literal = convertExposeToPythonLiteral(c.type, c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(literal) << c.type << " " << c.value << ": " << literal.error().message();
      EXPECT_EQ(*literal, c.literal) << "type '" << c.type << "' value '" << c.value << "'";
    } else {
      ASSERT_FALSE(literal) << c.type << " " << c.value << " gave " << *literal;
      EXPECT_EQ(literal.error().message(), c.error);
    }
  }
}

// Each "@expose.<name>" is replaced in list order by plain text replacement of every occurrence,
// with no check for where a name ends. So "a" listed before "ab" turns "@expose.ab" into "1b", and
// later entries also search text that earlier literals inserted. An unknown placeholder stays.
// Errors are prefixed "expose <name>: ".
TEST(BuildWritePyScript, PlainReplacementInListOrder) {
  using E = models::Exposes;
  struct Case {
    std::string code;
    std::vector<E> exposes;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"x = @expose.n\ny = @expose.n", {{"n", "int", "42"}}, "x = 42\ny = 42"},
      {"x = @expose.n", {{"n", "int", ""}}, "x = 0"},
      // A name that is the front of a later one replaces the later placeholder's front.
      {"p = @expose.a; q = @expose.ab", {{"a", "int", "1"}, {"ab", "int", "2"}}, "p = 1; q = 1b"},
      {"p = @expose.a; q = @expose.ab", {{"ab", "int", "2"}, {"a", "int", "1"}}, "p = 1; q = 2"},
      // Text put in by an earlier literal is searched by later entries.
      {"s = @expose.a", {{"a", "string", "@expose.b"}, {"b", "int", "5"}}, "s = \"5\""},
      {"s = @expose.missing", {{"a", "int", "1"}}, "s = @expose.missing"},
      // Names are used as stored.
      {"s = @expose. n", {{" n", "int", "3"}}, "s = 3"},
      {"no placeholders", {}, "no placeholders"},
  };
  for (const Case& c : cases) {
    Result<std::string> script = BuildWritePyScript(c.code, c.exposes);
    ASSERT_TRUE(script) << c.code << ": " << script.error().message();
    EXPECT_EQ(*script, c.script) << c.code;
  }

  Result<std::string> bad = BuildWritePyScript("x = @expose.n", {{"n", "int", "4.2"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "expose n: valor '4.2' no es int");
  // The code is empty, yet "f" is still converted and reported. So every expose is converted
  // whether or not its placeholder appears, and the first failure is the one returned.
  Result<std::string> badFloat = BuildWritePyScript("", {{"a", "int", "1"}, {"f", "float", "x"}});
  ASSERT_FALSE(badFloat);
  EXPECT_EQ(badFloat.error().message(), "expose f: valor 'x' no es float");
}

// The "l" entry spells its keys "Type" and "Value", and they are still read. The output shows "d"
// re-encoded with sorted keys and 2.0 as 2, the bool coming back as true, "j" kept as a string,
// and the payload's 1.0 normalised to 1.
TEST_P(PythonTest, WritePythonRunsTheCodeWithEveryExposeType) {
  json::Value config = {
      {"code",
       "def main(payload):\n"
       "    return {'n': @expose.n, 'f': @expose.f, 'b': @expose.b, 'd': @expose.d, 'l': @expose.l,\n"
       "            's': @expose.s, 'j': @expose.j, 'in': payload}\n"},
      {"exposes",
       json::Value::array({
           // The node dialog writes type and value in lower case.
           {{"name", "n"}, {"type", "int"}, {"value", "42"}},
           {{"name", "f"}, {"type", "float"}, {"value", "2.5"}},
           {{"name", "b"}, {"type", "bool"}, {"value", "S\xc3\x8d"}},
           {{"name", "d"}, {"type", "dict"}, {"value", R"({"z": [1, 2.0], "a": "x"})"}},
           {{"name", "l"}, {"Type", "list"}, {"Value", ""}},
           {{"name", "s"}, {"type", "string"}, {"value", "a\"b<"}},
           {{"name", "j"}, {"type", "json"}, {"value", R"({"k": 1})"}},
       })},
  };
  NodeOutput out = writePy(text(config), R"({"q": 1.0})");
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text,
            "{\"n\": 42, \"f\": 2.5, \"b\": true, \"d\": {\"a\": \"x\", \"z\": [1, 2]}, \"l\": [], "
            "\"s\": \"a\\\"b<\", \"j\": \"{\\\"k\\\": 1}\", \"in\": {\"q\": 1}}\n");
  EXPECT_EQ(entriesOf(tmp_), std::vector<std::string>{});
}

TEST_P(PythonTest, WritePythonTemporaryScriptIsPrivateAndAlwaysRemoved) {
  const std::string inspect =
      "import os, sys\n"
      "def main(p):\n"
      "    st = os.stat(__file__)\n"
      "    return ' '.join([__name__, os.path.basename(__file__), os.path.dirname(__file__),\n"
      "                     oct(st.st_mode & 0o777), str(sys.path[0])])\n";
  // The script reports its module name, its file name, its folder, its permission bits and
  // sys.path[0], separated by spaces, so they can be read back word by word.
  NodeOutput out = writePy(text(json::Value{{"code", inspect}}), "");
  ASSERT_FALSE(out.Err) << out.Err.message();
  std::istringstream words(out.Text);
  std::string name, base, dir, mode, first;
  words >> name >> base >> dir >> mode >> first;
  // The temporary file is named writepy_ plus a suffix, and its module name is the same stem. It
  // sits in TMPDIR with mode 0600 and with tmp_ first on sys.path, and it is deleted once the call
  // returns.
  EXPECT_EQ(name.rfind("writepy_", 0), 0u) << out.Text;
  EXPECT_EQ(base, name + ".py") << out.Text;
  EXPECT_EQ(dir, tmp_.string());
  EXPECT_EQ(mode, "0o600");
  EXPECT_EQ(first, tmp_.string());
  EXPECT_FALSE(fs::exists(tmp_ / base));

  // Failures remove it as well: a raising function, a syntax error, a bad expose.
  for (const std::string code : {"def main(p):\n    raise RuntimeError('x')\n", "def main(p) oops\n",
                                 "def other(p):\n    return 1\n"}) {
    NodeOutput failed = writePy(text(json::Value{{"code", code}}), "{}");
    ASSERT_TRUE(failed.Err) << code;
    // A raising main, a syntax error and a missing main all end with status 1, with standard error
    // starting with the traceback.
    EXPECT_EQ(failed.Err.message().rfind("error ejecutando python: exit status 1 (Traceback", 0), 0u)
        << failed.Err.message();
  }
  // An expose that does not convert fails before any script is written, with the
  // BuildWritePyScript message unchanged.
  NodeOutput badExpose = writePy(
      R"({"code": "x = @expose.n", "exposes": [{"name": "n", "type": "int", "value": "4.2"}]})", "{}");
  EXPECT_EQ(badExpose.Err.message(), "expose n: valor '4.2' no es int");

  // Not even a bytecode cache of the scripts stays behind.
  EXPECT_EQ(entriesOf(tmp_), std::vector<std::string>{});
}

TEST_P(PythonTest, WritePythonReportsATemporaryFolderThatCannotBeUsed) {
  ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  // TMPDIR names a folder that does not exist. The error shows the file pattern the node tried to
  // open and the system's error text.
  NodeOutput out = writePy(R"({"code": "def main(p):\n    return 1\n"})", "{}");
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err.message(), "open " + (root_ / "missing").string() + "/writepy_*.py: No such file or directory");
}

// Every TEST_P runs twice, under the names Warm (true, warm servers) and Fresh (false, a new
// interpreter per call).
INSTANTIATE_TEST_SUITE_P(BothWays, PythonTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Warm" : "Fresh"; });

}  // namespace
}  // namespace tulvar::controller
