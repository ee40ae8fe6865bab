// tulvar-run as CI and a bulk test use it: the built binary, a temporary HOME, a
// real server on 127.0.0.1, and what lands on its outputs, its files and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/flow_fixture.h"
#include "controller/http_server.h"
#include "json/codec.h"
#include "json/json.h"
#include "support/spawn.h"
#include "support/test_env.h"

namespace tulvar {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// What one finished run of the binary leaves behind: its exit status, and the full text of its
// standard output and standard error, read back from the files they were sent to.
struct Outcome {
  // Stays -1 when the child did not exit normally, for example when a signal ended it, because
  // finish only takes WEXITSTATUS after WIFEXITED holds.
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets its own fixture object, so every test gets a fresh temporary HOME through home_.
// All flows, settings, reports and output files go under that HOME, and nothing carries over
// between tests.
class RunBinaryTest : public ::testing::Test {
 protected:
  // When the binary is absent the whole test is skipped, not failed, so the suite still runs in a
  // tree where tulvar-run was not built.
  void SetUp() override {
    binary_ = fs::path(TULVAR_BINARY_DIR) / "tulvar-run";
    if (!fs::exists(binary_)) GTEST_SKIP() << binary_ << " is not built";
  }

  // Starts the binary with its outputs in files named after `tag`.
  pid_t spawn(const std::vector<std::string>& args, const std::string& tag) const {
    // argv[0] is the binary's own path, and the caller's arguments follow it in order.
    std::vector<std::string> argv{binary_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard input comes from /dev/null, so the binary cannot block waiting for input. Its
    // outputs go to tag.out and tag.err in the temporary folder, and they are read only after
    // exit. Shards spawned at the same time must use distinct tags, or they would write into the
    // same files.
    const pid_t pid = testing::SpawnWithFiles(argv, "/dev/null", (dir() / (tag + ".out")).string(),
                                              (dir() / (tag + ".err")).string());
    // EXPECT only records the failure; the pid still goes back to the caller, even when it is -1.
    EXPECT_NE(pid, -1);
    return pid;
  }
  // Must be given a pid from spawn and the same tag it used, since it reads the files that spawn
  // named. It blocks until that child exits.
  Outcome finish(pid_t pid, const std::string& tag) const {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir() / (tag + ".out")),
            readFile(dir() / (tag + ".err"))};
  }
  // Every call uses the tag "run", so each run overwrites the last one's output files. Only runs
  // made one after another may use it; concurrent runs go through spawn and finish with their own
  // tags.
  Outcome run(const std::vector<std::string>& args) const { return finish(spawn(args, "run"), "run"); }

  // All files the tests write, and every output file the binary is told to write, live under this
  // root.
  fs::path dir() const { return home_.Root(); }
  std::string file(const std::string& name) const { return (dir() / name).string(); }
  // The builder is taken by value, so setting Name does not touch the caller's copy. That name is
  // what reports and JUnit class names show, as in "Bulk & <co>". The function returns the
  // absolute path, which is ready to pass as the flow argument.
  std::string writeFlow(const std::string& name, models::Builder doc, const std::string& flowName) const {
    doc.Name = flowName;
    writeFile(dir() / name, json::Encode(doc, json::Style::Indented).value());
    return file(name);
  }
  // Replaces the whole config.json under the XDG folder in one write, so keys set by an earlier
  // call in the same test are gone afterwards.
  void writeSettings(const json::Value& settings) const {
    writeFile(home_.Xdg() / "MervaleTulvar" / "config.json", json::Write(settings).value());
  }
  // On bad text it records a failure that shows the text, then returns an empty Value. The
  // following lookups therefore still run instead of crashing the test.
  static json::Value parse(const std::string& text) {
    Result<json::Value> v = json::Parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  }

  testing::TempHome home_{"tulvar-run"};
  fs::path binary_;
};

// Checks a file with Python's XML parser and returns what it read, or the parse error.
std::string parseXml(const std::string& path) {
  // Python walks every testcase element and prints "classname | name | ok" or "FAIL message". With
  // 2>&1, a parse error from the XML reader ends up in the same text. The path is single-quoted
  // for the shell.
  const std::string command =
      "python3 -c \"import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "for c in r.iter('testcase'):\n"
      "    f = c.find('failure')\n"
      "    print(c.get('classname') + ' | ' + c.get('name') + ' | ' + ('ok' if f is None else 'FAIL ' + f.get('message')))\n"
      "\" '" + path + "' 2>&1";
  std::string out;
  // If popen itself fails, the result is an empty string, without even the trailing exit line.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The interpreter's exit code goes last, so a caller can tell a clean parse ("exit 0", the
    // final six characters) from a traceback.
    out += "exit " + std::to_string(WEXITSTATUS(::pclose(p)));
  }
  return out;
}

// The JUnit file as junitparser (Debian's python3-junitparser, hence Debian's
// interpreter) reads it: "classname | name | ok" or "... | FAIL message | text".
std::string readJUnit(const std::string& path) {
  // Only the first Failure of each case is printed. Its text goes through repr, so a newline
  // inside it appears as the two characters backslash and n.
  const std::string command =
      "/usr/bin/python3 -c \"import sys\n"
      "from junitparser import JUnitXml, Failure\n"
      "for suite in JUnitXml.fromfile(sys.argv[1]):\n"
      "    for case in suite:\n"
      "        f = [r for r in case.result if isinstance(r, Failure)]\n"
      "        print(case.classname + ' | ' + case.name + ' | ' + ('FAIL ' + f[0].message + ' | ' + repr(f[0].text) if f else 'ok'))\n"
      "\" '" + path + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    out += "exit " + std::to_string(WEXITSTATUS(::pclose(p)));
  }
  return out;
}

// A loop of `count` iterations over config.i with two measured EndPoints.
testing::Flow loopFlow(const std::string& login, const std::string& search, int count) {
  // With a range that starts at 0 and has count N, config.i takes the values 0 to N-1; for
  // example, 20 gives 0 to 19. measureTimes makes the loop record per-call timings, which the
  // tests read as TIEMPOS.
  const std::string forConfig = R"({"mainList":"config.i","measureTimes":true,"range":{"enabled":true,"start":0,"count":)" +
                                std::to_string(count) + "}}";
  // m1 and m2 are joined to the ForNode by edges pointing into f, which makes them the loop's
  // measured EndPoints, in that order. m1 posts {"i": value} as JSON, and m2 posts "q=value" as
  // text. The chain from s through f, ef and e is left to the caller, which may put other nodes
  // between them.
  testing::Flow f;
  f.Start("s", "{}")
      .Node("f", "ForNode", forConfig)
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Node("m1", "EndPoint", R"({"method":"POST","url":")" + login + R"(","body":{"mode":"json","json":"{\"i\":\"config.i\"}"}})")
      .Node("m2", "EndPoint", R"({"method":"POST","url":")" + search + R"(","body":{"mode":"text","text":"q=config.i"}})")
      .Edge("m1", "f")
      .Edge("m2", "f");
  // The Flow is returned unbuilt, so callers can still add nodes and chains before Build.
  return f;
}

TEST_F(RunBinaryTest, StartsAsTheProgramDoesWithSettingsPythonAndTimeOuts) {
  // A Calc Python folder and the builder's time-out come from the settings file.
  writeFile(dir() / "py" / "calc.py", "def main(p):\n    return {'calc': p['w'] + 1}\n");
  writeSettings({{"TimeOutBuilder", 300},
                 {"ConfigPython",
                  {{"FunctionExecute", "main"}, {"PathInterpret", "python3"},
                   {"PathDefaultFilePython", {{"py", (dir() / "py").string()}}}}}});
  // Start gives n = 2. WritePython returns w = 2 × 10 = 20, and Calc Python returns calc = 20 + 1
  // = 21. Standard output should therefore hold exactly {"calc": 21} followed by two newlines.
  const std::string python = writeFlow(
      "python.json",
      testing::Flow()
          .Start("s", R"({"n": 2})")
          .Node("w", "WritePython", json::Write(json::Value{{"code", "def main(p):\n    return {'w': p['n'] * 10}\n"}}).value())
          .Node("c", "Calc Python", R"({"file":"calc.py","target":"py"})")
          .Node("e", "End")
          .Chain({"s", "w", "c", "e"})
          .Build(),
      "Python");
  Outcome o = run({python});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "{\"calc\": 21}\n\n");
  // After the run, the script under ~/.tulvar/python must carry the owner's execute bit.
  EXPECT_EQ(fs::status(home_.Home() / ".tulvar" / "python" / "py_running.py").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // The 300 ms limit of the settings ends a request the server holds.
  testing::RecordingServer server;
  // Requests to /held are held unanswered until ReleaseHeld is called. Only the binary's own
  // time-out can end that call.
  server.RouteHeld("/held");
  const std::string held = writeFlow("held.json",
                                     testing::Flow()
                                         .Start("s", "{}")
                                         .Node("h", "EndPoint", R"({"method":"GET","url":")" + server.Url("/held") + "\"}")
                                         .Node("e", "End")
                                         .Chain({"s", "h", "e"})
                                         .Build(),
                                     "Held");
  // run returns only once the binary has exited, so this step relies on the 300 ms limit. The
  // release afterwards lets the server's held handler finish.
  Outcome timedOut = run({held});
  server.ReleaseHeld();
  // The timed-out request ends the run with status 1, an empty standard output and a message on
  // standard error.
  EXPECT_EQ(timedOut.status, 1) << timedOut.out;
  EXPECT_EQ(timedOut.out, "");
  EXPECT_NE(timedOut.err, "");

  // A settings file that does not read is kept beside the defaults; what the start-up
  // says about it stays off standard output, which holds the result alone.
  writeFile(home_.Xdg() / "MervaleTulvar" / "config.json", "not json");
  // A one-edge flow whose Start value 42 reaches End, so standard output should be just "42" and a
  // newline.
  Outcome corrupt = run({writeFlow("plain.json", testing::Flow().Start("s", "42").Node("e", "End").Edge("s", "e").Build(), "P")});
  EXPECT_EQ(corrupt.status, 0) << corrupt.err;
  EXPECT_EQ(corrupt.out, "42\n");
  EXPECT_NE(corrupt.err.find("Config corrupta, recreando: "), std::string::npos) << corrupt.err;
  // The unreadable settings are kept byte for byte beside the recreated file, under the .corrupt
  // name.
  EXPECT_EQ(readFile(home_.Xdg() / "MervaleTulvar" / "config.json.corrupt"), "not json");
}

TEST_F(RunBinaryTest, ReportAndJUnitOfALoopAFailingNodeAndAParallelBlock) {
  testing::RecordingServer server;
  // Iteration i waits i % 7 + 1 ms; every tenth search is held past the 1 s limit.
  server.Route("/login", [](const httplib::Request& req, httplib::Response& res) {
    // The body is {"i":"N"}, with the value as a string, so it is parsed back with stoi. The delay
    // is i % 7 + 1 ms: i = 0 waits 1 ms, i = 6 waits 7 ms and i = 7 waits 1 ms again.
    const int i = std::stoi(json::Parse(req.body).value()["i"].get<std::string>());
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 7 + 1));
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.Route("/search", [](const httplib::Request& req, httplib::Response& res) {
    // substr(2) drops the "q=". Over the values 0 to 19, only 0 and 10 are divisible by 10. Those
    // two wait 2500 ms, past the 1000 ms limit set below, which gives m2 exactly 2 failures.
    if (std::stoi(req.body.substr(2)) % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    res.set_content("found", "text/plain");
  });
  writeSettings({{"TimeOutBuilder", 1000}});

  testing::Flow f = loopFlow(server.Url("/login"), server.Url("/search"), 20);
  // The Parallel block p runs pa and pb as branches that meet at ep. The broken EndPoint has an
  // empty URL, so it fails. "after" and the loop still run after it.
  f.Node("p", "Parallel")
      .Node("pa", "EndPoint", R"({"method":"GET","url":")" + server.Url("/a") + "\"}")
      .Node("pb", "Transform", testing::CopyAll("s", "copy"))
      .Node("ep", "EndParallel")
      .Node("broken", "EndPoint", R"({"method":"GET","url":""})")
      .Node("after", "Transform", testing::CopyAll("s", "start"))
      .Chain({"s", "p", "pa", "ep", "broken", "after", "f", "ef", "e"})
      .Chain({"p", "pb", "ep"});
  // Index 4 is m1, the fifth node added after s, f, ef and e in loopFlow's order.
  models::Builder doc = f.Build();
  (*doc.Nodes)[4].Name = "login <&> \"q\" 'x' \x01 ]]>";  // m1: texts XML cannot carry as they are
  // The ampersand and the angle bracket in the flow name have to come out whole in both the JSON
  // report and the JUnit classnames.
  const std::string flow = writeFlow("bulk.json", doc, "Bulk & <co>");
  // The run must still exit 0, even with an errored node and two failed search calls, because no
  // threshold or check is given.
  Outcome o = run({"--report", file("report.json"), "--junit", file("junit.xml"), flow});
  ASSERT_EQ(o.status, 0) << o.err;

  json::Value report = parse(readFile(dir() / "report.json"));
  EXPECT_EQ(report["format"], "tulvar-run-report/1");
  EXPECT_EQ(report["flow"], "Bulk & <co>");
  EXPECT_EQ(report["outcome"], "passed");
  EXPECT_TRUE(report["started"].is_string());
  EXPECT_GT(report["durationMs"].get<double>(), 0);
  // Only these six nodes are expected in the report. The loop's own m1 and m2, and the s, e, ef
  // and ep nodes, must not appear in the map.
  std::map<std::string, std::string> nodes;  // id -> "kind status"
  for (const json::Value& n : report["nodes"]) {
    nodes[n["id"].get<std::string>()] = n["kind"].get<std::string>() + " " + n["status"].get<std::string>();
    EXPECT_GE(n["elapsedMs"].get<double>(), 0);
  }
  EXPECT_EQ(nodes, (std::map<std::string, std::string>{{"p", "Parallel ok"},
                                                        {"pa", "EndPoint ok"},
                                                        {"pb", "Transform ok"},
                                                        {"broken", "EndPoint error"},
                                                        {"after", "Transform ok"},
                                                        {"f", "ForNode ok"}}));
  ASSERT_EQ(report["loops"].size(), 1u);
  const json::Value& loop = report["loops"][0];
  EXPECT_EQ(loop["iterations"], 20.0);
  // The endpoints keep the order in which loopFlow added them: m1 first, then m2.
  const json::Value& login = loop["endpoints"][0];
  const json::Value& search = loop["endpoints"][1];
  EXPECT_EQ(search["count"], 20.0);
  EXPECT_EQ(search["failures"], 2.0);
  EXPECT_EQ(login["failures"], 0.0);

  // The figures against the loop's own "TIEMPOS" (the same calls, truncated to whole
  // milliseconds): the exact nearest-rank value lies in [t, t + 1) ms.
  const json::Value result = parse(o.out)["f"]["m1"];
  std::vector<double> tiempos;
  for (const auto& item : result.items()) tiempos.push_back(item.value()["TIEMPOS"].get<double>());
  ASSERT_EQ(tiempos.size(), 20u);
  std::sort(tiempos.begin(), tiempos.end());
  const std::pair<const char*, int> figures[] = {{"p50Ms", 50}, {"p90Ms", 90}, {"p95Ms", 95}, {"p99Ms", 99}};
  for (auto [key, p] : figures) {
    // This is the nearest rank, ceil(p × n / 100) - 1, done in integers. For n = 20: p50 gives
    // 1099 / 100 = 10, so index 9; p90 gives index 17; p95 gives index 18; p99 gives 2079 / 100 =
    // 20, so index 19, the maximum.
    const double t = tiempos[(p * 20 + 99) / 100 - 1];
    const double got = login[key].get<double>();
    // The reported figure must fall in [t, t + 1) ms, widened by 1% on each side.
    EXPECT_GE(got, t * 0.99) << key;
    EXPECT_LE(got, (t + 1) * 1.01) << key;
  }
  EXPECT_GE(login["minMs"].get<double>(), tiempos.front());
  EXPECT_LT(login["minMs"].get<double>(), tiempos.front() + 1);
  EXPECT_GE(login["maxMs"].get<double>(), tiempos.back());
  EXPECT_LT(login["maxMs"].get<double>(), tiempos.back() + 1);
  // The histogram must account for all 20 calls of m1, one count per call.
  double buckets = 0;
  for (const auto& b : login["histogram"]["buckets"].items()) buckets += b.value().get<double>();
  EXPECT_EQ(buckets, 20);

  // The two branches of the Parallel block run at once: their nodes come in the order they ended.
  const std::string branchA = "Bulk & <co> | EndPoint pa (pa) | ok\n";
  const std::string branchB = "Bulk & <co> | Transform pb (pb) | ok\n";
  // The \x01 in m1's name comes back from the XML parser as U+FFFD. The other characters come back
  // unchanged. Nodes inside the loop get the classname "flow.loop f". The final "exit 0" shows
  // that Python read the file without error.
  const std::string rest =
      "Bulk & <co> | EndPoint broken (broken) | FAIL URL cannot be empty\n"
      "Bulk & <co> | Transform after (after) | ok\n"
      "Bulk & <co> | ForNode f (f) | ok\n"
      "Bulk & <co>.loop f | EndPoint login <&> \"q\" 'x' \xEF\xBF\xBD ]]> (m1) | ok\n"
      "Bulk & <co>.loop f | EndPoint m2 (m2) | FAIL 2 of 20 requests failed\n"
      "exit 0";
  // The first test case stands for the whole run, and the Parallel node follows it.
  const std::string head = "Bulk & <co> | run | ok\nBulk & <co> | Parallel p (p) | ok\n";
  const std::string junit = parseXml(file("junit.xml"));
  // Either branch may end first, so both orders are accepted.
  EXPECT_TRUE(junit == head + branchA + branchB + rest || junit == head + branchB + branchA + rest) << junit;
}

TEST_F(RunBinaryTest, ThresholdsDecideTheExitStatus) {
  testing::RecordingServer server;
  // Nothing listens on port 1: every call of m2 is refused.
  testing::Flow f = loopFlow(server.Url("/fast"), "http://127.0.0.1:1/closed", 10);
  f.Chain({"s", "f", "ef", "e"});
  const std::string flow = writeFlow("t.json", f.Build(), "T");

  // A "name:" prefix limits a threshold to one node. All three thresholds hold here, so the exit
  // status is 0.
  Outcome pass = run({"--threshold", "m1:errors==0", "--threshold", "p99<60000", "--threshold", "count==10", flow});
  EXPECT_EQ(pass.status, 0) << pass.err;
  // Unprefixed, errors==0 covers every EndPoint, and m2's 10 errors break it, which means status
  // 3. Status 3 is kept apart from 2, which this suite uses for bad input.
  Outcome broken = run({"--threshold", "errors==0", "--threshold", "p95<60000", "--report", file("t-report.json"), flow});
  EXPECT_EQ(broken.status, 3);
  EXPECT_EQ(broken.err,
            "tulvar-run: threshold errors==0 broken: EndPoint \"m2\" of loop \"f\": errors 10\n");
  EXPECT_NE(broken.out, "");  // the result is printed all the same

  // The same judgement over a report, through merge: one unsharded report is whole.
  struct Case {
    std::string threshold;
    int status;
  };
  // m2's error_rate is 10 / 10 = 1, so <=1 holds (0) and <1 breaks (3). A threshold that names a
  // node the report lacks counts as broken. "p50<" has no value, which makes it a usage error (2).
  const Case cases[] = {{"m2:error_rate<=1", 0}, {"m2:error_rate<1", 3}, {"m1:error_rate==0", 0}, {"mean<0.0001", 3},
                        {"nobody:p50<1", 3},       {"max>0", 0},           {"p50<", 2}};
  for (const Case& c : cases) {
    // A single report, given to merge without --shard, is judged as a whole run.
    Outcome o = run({"merge", file("t-report.json"), "--report", file("t-merged.json"), "--threshold", c.threshold});
    EXPECT_EQ(o.status, c.status) << c.threshold << ": " << o.err;
  }
}

TEST_F(RunBinaryTest, ShardsCoverEveryValueOnceAndMergeToTheWholeRun) {
  testing::RecordingServer server;
  // Shard i takes the values v with v % 3 == i. Out of 0 to 30, shard 0 gets 11 values and shards
  // 1 and 2 get 10 each.
  constexpr int kValues = 31, kShards = 3;
  testing::Flow f = loopFlow(server.Url("/login"), server.Url("/search"), kValues);
  f.Chain({"s", "f", "ef", "e"});
  const std::string flow = writeFlow("shard.json", f.Build(), "Sharded");

  std::vector<pid_t> pids;
  // All three shards are started before any is waited on, so they run at the same time against one
  // server. Each has its own tag, so their outputs stay apart.
  for (int i = 0; i < kShards; ++i) {
    const std::string tag = "shard-" + std::to_string(i);
    pids.push_back(spawn({"--shard", std::to_string(i) + "/" + std::to_string(kShards), "--report", file(tag + ".json"),
                          "--quiet", flow},
                         tag));
  }
  std::vector<double> tiempos;  // of m1, from every shard's result
  for (int i = 0; i < kShards; ++i) {
    Outcome o = finish(pids[i], "shard-" + std::to_string(i));
    ASSERT_EQ(o.status, 0) << o.err;
    const json::Value result = parse(o.out);
    for (const auto& item : result["f"]["m1"].items()) {
      // Each result key is the loop value. Its remainder by the shard count must equal the shard's
      // index.
      EXPECT_EQ(std::stoi(item.key()) % kShards, i);
      tiempos.push_back(item.value()["TIEMPOS"].get<double>());
    }
  }
  // Every value reached the server exactly once, for each EndPoint.
  std::map<std::string, int> seen;
  // Requests are keyed by path and body. 2 × 31 = 62 distinct keys, each seen once, means no value
  // was skipped or sent twice.
  for (const testing::RecordedRequest& r : server.Requests()) ++seen[r.Path + " " + r.Body];
  ASSERT_EQ(seen.size(), 2u * kValues);
  for (int v = 0; v < kValues; ++v) {
    EXPECT_EQ(seen["/login {\"i\":\"" + std::to_string(v) + "\"}"], 1) << v;
    EXPECT_EQ(seen["/search q=" + std::to_string(v)], 1) << v;
  }

  // The shards are given out of order. The merged "shards" list must still come back sorted as 0,
  // 1, 2.
  Outcome merged = run({"merge", file("shard-2.json"), file("shard-0.json"), file("shard-1.json"), "--report",
                        file("merged.json"), "--junit", file("merged.xml")});
  ASSERT_EQ(merged.status, 0) << merged.err;
  // The whole run comes after the shards' requests have been counted, so its own requests do not
  // disturb the check above.
  Outcome whole = run({"--report", file("whole.json"), "--quiet", flow});
  ASSERT_EQ(whole.status, 0) << whole.err;
  json::Value m = parse(readFile(dir() / "merged.json"));
  json::Value w = parse(readFile(dir() / "whole.json"));
  EXPECT_EQ(m["shards"], json::Value::array({0.0, 1.0, 2.0}));
  EXPECT_EQ(m["loops"][0]["iterations"], w["loops"][0]["iterations"]);
  for (size_t e = 0; e < 2; ++e) {
    const json::Value& me = m["loops"][0]["endpoints"][e];
    EXPECT_EQ(me["count"], w["loops"][0]["endpoints"][e]["count"]);
    EXPECT_EQ(me["failures"], w["loops"][0]["endpoints"][e]["failures"]);
    // Bucket for bucket, the sum of the shards' histograms.
    std::map<std::string, double> sum;
    double total = 0;
    for (int i = 0; i < kShards; ++i) {
      json::Value shard = parse(readFile(dir() / ("shard-" + std::to_string(i) + ".json")));
      for (const auto& b : shard["loops"][0]["endpoints"][e]["histogram"]["buckets"].items()) {
        sum[b.key()] += b.value().get<double>();
        total += b.value().get<double>();
      }
    }
    EXPECT_EQ(total, kValues);
    std::map<std::string, double> got;
    for (const auto& b : me["histogram"]["buckets"].items()) got[b.key()] = b.value().get<double>();
    EXPECT_EQ(got, sum);
  }
  // Percentiles of the merge against the nearest rank of all shards' timings.
  std::sort(tiempos.begin(), tiempos.end());
  ASSERT_EQ(tiempos.size(), static_cast<size_t>(kValues));
  const json::Value& login = m["loops"][0]["endpoints"][0];
  for (auto [key, p] : std::vector<std::pair<std::string, int>>{{"p50Ms", 50}, {"p90Ms", 90}, {"p99Ms", 99}}) {
    // For n = 31: p50 gives (1550 + 99) / 100 = 16, so index 15; p90 gives 28, so index 27; p99
    // gives 31, so index 30, the slowest call.
    const double t = tiempos[(p * kValues + 99) / 100 - 1];
    EXPECT_GE(login[key].get<double>(), t * 0.99) << key;
    EXPECT_LE(login[key].get<double>(), (t + 1) * 1.01) << key;
  }
  EXPECT_NE(parseXml(file("merged.xml")).find("Sharded.loop f | EndPoint m1 (m1) | ok\n"), std::string::npos);
}

TEST_F(RunBinaryTest, WorkersAndRateOverrideEveryLoopsLoadAndShardsShareTheRate) {
  testing::RecordingServer server;
  constexpr int kValues = 40;
  testing::Flow f = loopFlow(server.Url("/login"), server.Url("/search"), kValues);
  f.Chain({"s", "f", "ef", "e"});
  const std::string flow = writeFlow("load.json", f.Build(), "Load");

  // --progress sends the achieved rate and the late starts to standard error. late==0 must hold,
  // or the status would be 3.
  Outcome workers =
      run({"--workers", "8", "--report", file("workers.json"), "--progress", "--threshold", "late==0", flow});
  ASSERT_EQ(workers.status, 0) << workers.err;
  EXPECT_NE(workers.err.find("loop f: achieved "), std::string::npos) << workers.err;
  EXPECT_NE(workers.err.find(" iterations/s, late starts 0\n"), std::string::npos) << workers.err;
  // The loop's result carries its RESUMEN_DE_CARGA beside each EndPoint's per-iteration items.
  json::Value loop = parse(workers.out)["f"];
  EXPECT_EQ(loop["m1"].size(), static_cast<size_t>(kValues));
  EXPECT_EQ(loop["RESUMEN_DE_CARGA"]["MODO"], "workers");
  EXPECT_EQ(loop["RESUMEN_DE_CARGA"]["TRABAJADORES"], 8);
  EXPECT_EQ(server.Count(), 2u * kValues);
  // The report holds the loop's timeline, second by second.
  const json::Value timeline = parse(readFile(dir() / "workers.json"))["loops"][0]["timeline"];
  ASSERT_TRUE(timeline.is_array() && !timeline.empty()) << readFile(dir() / "workers.json");
  double started = 0, requests = 0;
  for (const json::Value& second : timeline) {
    started += second["started"].get<double>();
    requests += second["requests"].get<double>();
    EXPECT_FALSE(second.contains("checksFailed")) << second.dump();  // the loop has no checks
  }
  EXPECT_EQ(started, kValues);
  EXPECT_EQ(requests, 2 * kValues);

  // Two shards at 400 per second between them: each starts its half at 200, on at
  // most four workers (the test server serves eight connections at once).
  std::vector<pid_t> pids;
  // The --rate is split between the shards: 400 / 2 = 200 per second each. Each shard starts 20 of
  // the 40 values.
  for (int i = 0; i < 2; ++i) {
    pids.push_back(spawn({"--rate", "400", "--workers", "4", "--shard", std::to_string(i) + "/2", "--report",
                          file("rate-" + std::to_string(i) + ".json"), "--quiet", flow},
                         "rate-" + std::to_string(i)));
  }
  for (int i = 0; i < 2; ++i) {
    Outcome o = finish(pids[i], "rate-" + std::to_string(i));
    ASSERT_EQ(o.status, 0) << o.err;
    const json::Value summary = parse(o.out)["f"]["RESUMEN_DE_CARGA"];
    EXPECT_EQ(summary["MODO"], "rate");
    EXPECT_EQ(summary["TASA_OBJETIVO"], 200);
    EXPECT_EQ(summary["ITERACIONES_INICIADAS"], kValues / 2);
    EXPECT_LE(summary["TRABAJADORES"].get<double>(), 4);
  }
  // Without --report, merge prints the merged report on standard output, which is parsed below.
  Outcome merged = run({"merge", file("rate-0.json"), file("rate-1.json")});
  ASSERT_EQ(merged.status, 0) << merged.err;
  double mergedStarted = 0;
  const json::Value mergedReport = parse(merged.out);
  for (const json::Value& second : mergedReport["loops"][0]["timeline"]) {
    mergedStarted += second["started"].get<double>();
  }
  EXPECT_EQ(mergedStarted, kValues);

  // No loop can reach a million iterations per second, so the rps threshold breaks and the message
  // names the loop.
  Outcome tooSlow = run({"--workers", "2", "--quiet", "--threshold", "f:rps>1000000", flow});
  EXPECT_EQ(tooSlow.status, 3) << tooSlow.err;
  EXPECT_NE(tooSlow.err.find("threshold f:rps>1000000 broken: loop \"f\": rps "), std::string::npos) << tooSlow.err;

  // Zero workers is refused as bad input, with status 2.
  Outcome bad = run({"--workers", "0", flow});
  EXPECT_EQ(bad.status, 2);
}

TEST_F(RunBinaryTest, BadInputGetsAClearMessageAndStatusTwo) {
  const std::string flow =
      writeFlow("ok.json", testing::Flow().Start("s", "1").Node("e", "End").Edge("s", "e").Build(), "Ok");
  const std::string other =
      writeFlow("other.json", testing::Flow().Start("s", "2").Node("e", "End").Edge("s", "e").Build(), "Other");
  // This file is not a flow document, for the case that expects that message.
  writeFile(dir() / "ok.json.txt", "not a flow");
  // Two reports of two different flows, which the last merge case must refuse to combine.
  ASSERT_EQ(run({"--report", file("ok-report.json"), flow}).status, 0);
  ASSERT_EQ(run({"--report", file("other-report.json"), other}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case must exit with 2, leave standard output empty, and contain its message somewhere on
  // standard error. Some messages are only the start of the full text.
  const Case cases[] = {
      {{}, "tulvar-run: no flow file given (see --help)\n"},
      {{"--frobnicate", flow}, "The following argument was not expected: --frobnicate"},
      {{file("missing.json")}, "tulvar-run: cannot read " + file("missing.json") + ": No such file or directory\n"},
      {{"--shard", "3/2", flow}, "tulvar-run: --shard 3/2: the index must be below the number of shards, 0 to 1\n"},
      {{"--shard", "x", flow}, "tulvar-run: --shard x: expected I/N, the 0-based index I of N shards, as in 0/4\n"},
      {{"--shard", "0/0", flow}, "tulvar-run: --shard 0/0: the number of shards must be at least 1\n"},
      {{"--threshold", "p95", flow}, "tulvar-run: bad threshold \"p95\": no comparison;"},
      {{"--report", file("no/such/folder/r.json"), flow}, "tulvar-run: --report " + file("no/such/folder/r.json") + ": No such file or directory\n"},
      {{"--progress", "--quiet", flow}, "--progress excludes --quiet"},
      {{file("ok.json") + ".txt"}, "tulvar-run: " + file("ok.json") + ".txt is not a flow document: "},
      {{"merge", file("nothere.json")}, "tulvar-run: merge: cannot read " + file("nothere.json") + ": No such file or directory\n"},
      {{"merge", flow}, "tulvar-run: merge: " + flow + " is not a run report: "},
      {{"merge", file("ok-report.json"), file("other-report.json")},
       "tulvar-run: merge: " + file("other-report.json") + " and " + file("ok-report.json") +
           " are reports of different flows"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.out, "") << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << o.err;
  }
  // Help and version are answers, not errors.
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--threshold"), std::string::npos);
  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tulvar-run ", 0), 0u);
}

TEST_F(RunBinaryTest, ProgressAndSummaryGoToStandardErrorOnly) {
  testing::RecordingServer server;
  testing::Flow f = loopFlow(server.Url("/a"), server.Url("/b"), 5);
  f.Chain({"s", "f", "ef", "e"});
  const std::string flow = writeFlow("p.json", f.Build(), "Progress");
  // Under --quiet nothing at all reaches standard error.
  Outcome quiet = run({"--quiet", flow});
  Outcome shown = run({"--progress", flow});
  ASSERT_EQ(quiet.status, 0);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(quiet.err, "");
  // The result is the same either way: standard output stays fit for a pipe.
  EXPECT_EQ(parse(quiet.out)["f"].size(), parse(shown.out)["f"].size());
  // The summary begins with the flow name and its outcome. It then holds a table whose header is
  // "loop / EndPoint" and whose rows are like "f / m1".
  EXPECT_EQ(shown.err.rfind("Progress: passed in ", 0), 0u) << shown.err;
  EXPECT_NE(shown.err.find("loop / EndPoint"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("f / m1"), std::string::npos) << shown.err;
}

// One EndPoint that posts `body` to `url`, between a Start and an End.
models::Builder postFlow(const std::string& url, const std::string& body) {
  // Start has an empty value, so the text body decides everything that reaches the server,
  // placeholders included.
  return testing::Flow()
      .Start("s", "")
      .Node("send", "EndPoint",
            json::Write(json::Value{{"method", "POST"}, {"url", url}, {"body", {{"mode", "text"}, {"text", body}}}}).value())
      .Node("e", "End")
      .Chain({"s", "send", "e"})
      .Build();
}

TEST_F(RunBinaryTest, VariablesComeFromTheSettingsTheEnvironmentFilesAndTheCommandLine) {
  testing::RecordingServer server;
  // BASE holds the server's base URL, so the flow's "{{BASE}}/p" reaches the test server. The
  // other four variables all start out as "settings".
  writeSettings({{"GlobalVar",
                  {{"BASE", {{"Value", server.Base()}, {"SensitiveData", false}}},
                   {"G", {{"Value", "settings"}, {"SensitiveData", false}}},
                   {"E", {{"Value", "settings"}, {"SensitiveData", false}}},
                   {"F", {{"Value", "settings"}, {"SensitiveData", false}}},
                   {"V", {{"Value", "settings"}, {"SensitiveData", false}}}}}});
  // Builds {"Variables": {...}}, with each value marked as not sensitive.
  auto vars = [](std::initializer_list<std::pair<const char*, const char*>> rows) {
    json::Value out = json::Value::object();
    for (const auto& [k, v] : rows) out[k] = {{"Value", v}, {"SensitiveData", false}};
    return json::Value{{"Variables", out}};
  };
  // dev is the active environment and sets only E. staging sets both E and F.
  writeFile(home_.Xdg() / "MervaleTulvar" / "environments.json",
            json::Write(json::Value{{"Active", "dev"},
                                    {"Environments",
                                     {{"dev", vars({{"E", "dev"}})}, {"staging", vars({{"E", "staging"}, {"F", "staging"}})}}}})
                .value());
  // A line starting with # is skipped. In two.env the single quotes are stripped, so F becomes
  // "file two".
  writeFile(dir() / "one.env", "# the first file\nF=file-one\nV=file-one\n");
  writeFile(dir() / "two.env", "F='file two'\n");
  const std::string flow = writeFlow("vars.json", postFlow("{{BASE}}/p", "g={{G}}&e={{E}}&f={{F}}&v={{V}}"), "Vars");

  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  // The order from lowest to highest is: settings, then the active or --env environment, then the
  // env files (a later file wins), then --var. --var wins over --env-file whatever their order on
  // the command line. For repeated --var, the last one wins, and the value is split at the first
  // "=", so "V=b=c" gives "b=c" and "G=" gives an empty value. --secret wins over --var even when
  // it is given first.
  const Case cases[] = {
      {{}, "g=settings&e=dev&f=settings&v=settings"},
      {{"--env", "staging"}, "g=settings&e=staging&f=staging&v=settings"},
      {{"--env-file", file("one.env")}, "g=settings&e=dev&f=file-one&v=file-one"},
      {{"--env-file", file("one.env"), "--env-file", file("two.env")}, "g=settings&e=dev&f=file two&v=file-one"},
      {{"--var", "V=cli", "--env-file", file("one.env")}, "g=settings&e=dev&f=file-one&v=cli"},
      {{"--var", "V=a", "--var", "V=b=c", "--var", "G="}, "g=&e=dev&f=settings&v=b=c"},
      {{"--secret", "V=hidden", "--var", "V=plain"}, "g=settings&e=dev&f=settings&v=hidden"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(flow);
    // Clearing before each run lets Count and Last see only this case's single request.
    server.Clear();
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("not defined"), std::string::npos) << o.err;
    ASSERT_EQ(server.Count(), 1u) << o.err;
    EXPECT_EQ(server.Last().Body, c.body) << ::testing::PrintToString(c.args);
  }

  // Each request works out its own built-ins.
  server.Clear();
  // A loop of three iterations, where each body holds a guid and two timestamps.
  models::Builder looped =
      testing::Flow()
          .Start("s", "")
          .Node("f", "ForNode", R"({"mainList":"config.i","range":{"enabled":true,"start":0,"count":3}})")
          .Node("b", "EndPoint", R"({"method":"POST","url":"{{BASE}}/b","body":{"mode":"text","text":"{{$guid}} {{$timestamp}} {{$isoTimestamp}}"}})")
          .Node("ef", "EndForNode")
          .Node("e", "End")
          .Chain({"s", "f", "b", "ef", "e"})
          .Build();
  Outcome o = run({writeFlow("builtins.json", looped, "Builtins")});
  ASSERT_EQ(o.status, 0) << o.err;
  std::set<std::string> guids;
  for (const testing::RecordedRequest& r : server.Requests()) {
    EXPECT_EQ(r.Body.find("{{"), std::string::npos) << r.Body;
    // The first 36 characters are the guid. Three distinct guids means each request got its own
    // value.
    guids.insert(r.Body.substr(0, 36));
  }
  EXPECT_EQ(guids.size(), 3u);
}

TEST_F(RunBinaryTest, UndefinedVariablesAreNamedAndStrictVarsRefusesToStart) {
  testing::RecordingServer server;
  // {{NOPE}} is defined nowhere. {{ $guid }} has spaces inside the braces.
  const std::string flow = writeFlow("undef.json", postFlow(server.Url("/p"), "a={{NOPE}}&b={{ $guid }}"), "Undef");
  Outcome loose = run({flow});
  EXPECT_EQ(loose.status, 0) << loose.err;
  // Without --strict-vars the undefined name is reported on standard error, and the text goes out
  // as written.
  EXPECT_NE(loose.err.find("tulvar-run: node \"send\" (send): variable {{NOPE}} is not defined; sent as written"),
            std::string::npos)
      << loose.err;
  ASSERT_EQ(server.Count(), 1u);
  // The first 11 characters are "a={{NOPE}}&", sent unreplaced.
  EXPECT_EQ(server.Last().Body.substr(0, 11), "a={{NOPE}}&");

  server.Clear();
  // With --strict-vars nothing runs: status 2, an empty standard output, and no request reaches
  // the server.
  Outcome strict = run({"--strict-vars", flow});
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(strict.err,
            "tulvar-run: node \"send\" (send): variable {{NOPE}} is not defined\n"
            "tulvar-run: --strict-vars: not started, 1 variable is not defined\n");
  EXPECT_EQ(server.Count(), 0u);
  // Defined on the command line, the strict run goes.
  EXPECT_EQ(run({"--strict-vars", "--var", "NOPE=1", flow}).status, 0);

  // Bad variable options are usage errors that never repeat a value.
  writeFile(dir() / "bad.env", "GOOD=1\nsecret-value-line\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // No environments file is written in this test, so any --env name is reported as unknown.
  const Case cases[] = {
      {{"--env", "staging"}, "tulvar-run: --env staging: no such environment (none is defined)\n"},
      {{"--env-file", file("missing.env")}, "tulvar-run: --env-file " + file("missing.env") + ": No such file or directory\n"},
      {{"--secret-file", file("bad.env")}, "tulvar-run: --secret-file " + file("bad.env") + ": line 2: expected NAME=VALUE\n"},
      {{"--secret", "secret-value"}, "tulvar-run: --secret: expected NAME=VALUE\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(flow);
    Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace
}  // namespace tulvar

namespace tulvar {
namespace {

// An EndPoint "a" with a check that holds, then a loop of 100 iterations whose measured
// EndPoint "m" is answered 500 for one value in a hundred. ("x" passes the text on: an
// EndPoint joined to the ForNode would be measured by it.)
models::Builder checkedFlow(const std::string& url) {
  // The status check compares the response status with "200". The id check only asks that $.id be
  // present in the JSON body.
  const json::Value status = {{"enabled", true}, {"target", "status"}, {"name", ""}, {"op", "eq"}, {"value", "200"}};
  const json::Value id = {{"enabled", true}, {"target", "json"}, {"name", "$.id"}, {"op", "exists"}, {"value", ""}};
  const json::Value a = {{"method", "POST"}, {"url", url}, {"checks", json::Value::array({status})}};
  // The body is the loop value as plain text, so the server receives "0" to "99".
  const json::Value m = {{"method", "POST"},
                         {"url", url},
                         {"body", {{"mode", "text"}, {"text", "config.i"}}},
                         {"checks", json::Value::array({status, id})}};
  testing::Flow f;
  // m is joined into f by an edge, so the loop measures it. a and x lie on the main chain, so a
  // runs once per run.
  f.Start("s", "7")
      .Node("a", "EndPoint", json::Write(a).value())
      .Node("x", "Passthrough")
      .Node("f", "ForNode", R"({"mainList":"config.i","range":{"enabled":true,"start":0,"count":100}})")
      .Node("ef", "EndForNode")
      .Node("e", "End")
      .Node("m", "EndPoint", json::Write(m).value())
      .Chain({"s", "a", "x", "f", "ef", "e"})
      .Edge("m", "f");
  return f.Build();
}

// Returns a copy of the first node in report["nodes"] with this id, or a null Value when there is
// none.
json::Value nodeOf(const json::Value& report, const std::string& id) {
  for (const json::Value& node : report["nodes"]) {
    if (node["id"] == id) return node;
  }
  return nullptr;
}

TEST_F(RunBinaryTest, ChecksAreReportedInJUnitAndDecideTheExitStatus) {
  testing::RecordingServer server;
  server.Route("/item", [](const httplib::Request& req, httplib::Response& res) {
    // Of the values 0 to 99, only 0 is divisible by 100, so exactly one answer is 500. Every
    // answer still carries an id, so "$.id exists" passes all 100 times.
    const long n = std::atol(req.body.c_str());
    if (n % 100 == 0) res.status = 500;
    res.set_content("{\"id\":" + std::to_string(n) + "}", "application/json");
  });
  const std::string flow = writeFlow("checks.json", checkedFlow(server.Url("/item")), "C");
  const std::string failed =
      "tulvar-run: check \"status == 200\" of EndPoint \"m\" in loop \"f\" failed 1 of 100 times, the first: "
      "expected 200, got 500\n";

  // A failed check fails the run, with or without a report.
  Outcome bare = run({flow});
  // The failed check alone makes the status 3. The result is still printed on standard output.
  EXPECT_EQ(bare.status, 3);
  EXPECT_EQ(bare.err, failed);
  EXPECT_NE(bare.out, "");
  Outcome o = run({"--report", file("c.json"), "--junit", file("c.xml"), flow});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err, failed);

  json::Value report = parse(readFile(dir() / "c.json"));
  // a adds 1, and m adds 99 passed status checks plus 100 id checks: 1 + 99 + 100 = 200.
  EXPECT_EQ(report["checksPassed"], 200.0);  // a's one, and 99 + 100 of m's
  EXPECT_EQ(report["checksFailed"], 1.0);
  EXPECT_EQ(nodeOf(report, "a")["checks"], parse(R"([{"node":"a","nodeName":"a","name":"status == 200","passed":1,"failed":0}])"));
  // Only a check that failed carries firstActual and firstMessage.
  EXPECT_EQ(report["loops"][0]["checks"], parse(R"([
      {"node":"m","nodeName":"m","name":"status == 200","passed":99,"failed":1,
       "firstActual":"500","firstMessage":"expected 200, got 500"},
      {"node":"m","nodeName":"m","name":"$.id exists","passed":100,"failed":0}])"));

  // One test case per check, read back by Python's XML parser and by junitparser.
  const std::string etree = parseXml(file("c.xml"));
  EXPECT_NE(etree.find("C.EndPoint a | status == 200 | ok\n"), std::string::npos) << etree;
  EXPECT_NE(etree.find("C.loop f.EndPoint m | status == 200 | FAIL 1 of 100 failed, the first: expected 200, got 500\n"),
            std::string::npos)
      << etree;
  EXPECT_NE(etree.find("C.loop f.EndPoint m | $.id exists | ok\n"), std::string::npos) << etree;
  EXPECT_EQ(etree.substr(etree.size() - 6), "exit 0");
  const std::string parsed = readJUnit(file("c.xml"));
  // junitparser sees the failure text as the actual value and the message, separated by a newline.
  EXPECT_NE(parsed.find("C.loop f.EndPoint m | status == 200 | FAIL 1 of 100 failed, the first: expected 200, got 500 | "
                        "'actual: 500\\nexpected 200, got 500'\n"),
            std::string::npos)
      << parsed;
  EXPECT_NE(parsed.find("C.EndPoint a | status == 200 | ok\n"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.substr(parsed.size() - 6), "exit 0");

  // A threshold on checks decides instead, on the run and through merge.
  struct Case {
    std::string threshold;
    int status;
  };
  // Overall, checks = 200 / 201 ≈ 0.995, so >=0.99 holds. For m alone it is 199 / 200 = 0.995, so
  // >=0.996 breaks. A threshold that holds gives 0 even though a check failed. Each case must give
  // the same status both when run live and through merge.
  const Case cases[] = {{"checks>=0.99", 0},  {"checks_failed==0", 3}, {"checks_failed<=1", 0},
                        {"m:checks>=0.996", 3}, {"a:checks_failed==0", 0}, {"nobody:checks>0", 3}};
  for (const Case& c : cases) {
    Outcome r = run({"--threshold", c.threshold, flow});
    EXPECT_EQ(r.status, c.status) << c.threshold << ": " << r.err;
    Outcome merged = run({"merge", file("c.json"), "--report", file("c-merged.json"), "--threshold", c.threshold});
    EXPECT_EQ(merged.status, c.status) << c.threshold << ": " << merged.err;
  }
  Outcome broken = run({"--threshold", "checks_failed==0", flow});
  // The broken threshold's message comes first, then the failed-check line.
  EXPECT_EQ(broken.err,
            "tulvar-run: threshold checks_failed==0 broken: the run: checks_failed 1 (200 passed, 1 failed)\n" + failed);

  // Shards' check counts add up in the merge.
  for (int i = 0; i < 2; ++i) {
    Outcome shard = run({"--shard", std::to_string(i) + "/2", "--report", file("s" + std::to_string(i) + ".json"), flow});
    // Shard 0 is the one that sends value 0 and gets the 500, so only shard 0 exits with 3.
    EXPECT_EQ(shard.status, i == 0 ? 3 : 0) << shard.err;  // value 0 falls to shard 0
  }
  Outcome merged = run({"merge", file("s0.json"), file("s1.json"), "--report", file("s.json")});
  EXPECT_EQ(merged.status, 3);
  json::Value m = parse(readFile(dir() / "s.json"));
  // a ran once in each shard, which gives 2 + 99 + 100 = 201.
  EXPECT_EQ(m["checksPassed"], 201.0);  // a ran in both shards
  EXPECT_EQ(m["checksFailed"], 1.0);
  EXPECT_EQ(m["loops"][0]["checks"], report["loops"][0]["checks"]);
  EXPECT_EQ(nodeOf(m, "a")["checks"][0]["passed"], 2.0);

  // Under load, each second of the loop's timeline counts the checks of its answers.
  Outcome loaded = run({"--workers", "4", "--report", file("w.json"), flow});
  EXPECT_EQ(loaded.status, 3) << loaded.err;
  double passed = 0, failedChecks = 0;
  const json::Value timeline = parse(readFile(dir() / "w.json"))["loops"][0]["timeline"];
  ASSERT_TRUE(timeline.is_array() && !timeline.empty()) << readFile(dir() / "w.json");
  for (const json::Value& second : timeline) {
    ASSERT_TRUE(second.contains("checksPassed") && second.contains("checksFailed")) << second.dump();
    passed += second["checksPassed"].get<double>();
    failedChecks += second["checksFailed"].get<double>();
  }
  // The sums cover m's checks only, 99 + 100 = 199 passed, because a's check happens outside the
  // loop's timeline.
  EXPECT_EQ(passed, 199);  // m's alone: a is not in the loop
  EXPECT_EQ(failedChecks, 1);
}

}  // namespace
}  // namespace tulvar
