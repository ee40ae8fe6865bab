// The process runner against real children (/bin/sh and python3): big outputs on
// both streams, endings, cancelling, and nothing left behind.
#include "utils/process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_env.h"

namespace tulvar::utils {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

ProcessCommand sh(const std::string& script, std::string input = "") {
  return {"/bin/sh", {"sh", "-c", script}, std::move(input)};
}

ProcessCommand python(const std::string& code, std::string input = "") {
  return {kPython, {"python3", "-c", code}, std::move(input)};
}

int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(RunProcess, MegabytesInAndOnBothOutputsDoNotDeadLock) {
  // The child reads all its input, then fills standard error before it writes a byte
  // of standard output: a reader that waited on one pipe only would hang.
  const std::string input(3 << 20, 'i');
  ProcessResult r;
  Error e = RunProcess(python("import sys\n"
                              "data = sys.stdin.buffer.read()\n"
                              "sys.stderr.buffer.write(b'e' * (2 << 20))\n"
                              "sys.stderr.flush()\n"
                              "sys.stdout.buffer.write(data)\n",
                              input),
                       r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Ending, "");
  EXPECT_FALSE(r.Cancelled);
  EXPECT_TRUE(r.Stdout == input) << r.Stdout.size() << " bytes on standard output";
  EXPECT_EQ(r.Stderr, std::string(2 << 20, 'e'));
}

TEST(RunProcess, TellsHowTheChildEnded) {
  struct Case {
    std::string script;
    std::string ending;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", "", "out", "err"},
      {"printf partial; exit 3", "exit status 3", "partial", ""},
      {"exit 255", "exit status 255", "", ""},
      {"printf before >&2; kill -TERM $$", "signal: Terminated", "", "before"},
      {"kill -KILL $$", "signal: Killed", "", ""},
  };
  for (const Case& c : cases) {
    ProcessResult r;
    Error e = RunProcess(sh(c.script), r);
    ASSERT_FALSE(e) << c.script << ": " << e.message();
    EXPECT_EQ(r.Ending, c.ending) << c.script;
    EXPECT_EQ(r.Stdout, c.out) << c.script;
    EXPECT_EQ(r.Stderr, c.err) << c.script;
  }
}

TEST(RunProcess, AChildThatReadsNothingMeetsAClosedPipeQuietly) {
  // Far more input than a pipe holds, to a child that exits at once: the feeding
  // thread gets EPIPE, and no SIGPIPE ends this program.
  ProcessResult r;
  Error e = RunProcess(sh("exit 5", std::string(8 << 20, 'x')), r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Ending, "exit status 5");
}

TEST(RunProcess, AMissingProgramFailsToStart) {
  testing::TempDir dir("tulvar-process");
  const std::string notExecutable = (dir.path() / "plain.txt").string();
  testing::writeFile(notExecutable, "echo hi\n");
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"/nonexistent/tulvar-none", "posix_spawn /nonexistent/tulvar-none: No such file or directory"},
      {notExecutable, "posix_spawn " + notExecutable + ": Permission denied"},
  };
  const int before = openDescriptors();
  for (const Case& c : cases) {
    ProcessResult r;
    Error e = RunProcess({c.program, {"x"}, "input"}, r);
    ASSERT_TRUE(e) << c.program;
    EXPECT_EQ(e.message(), c.error);
    EXPECT_FALSE(r.Cancelled);
  }
  EXPECT_EQ(openDescriptors(), before) << "a failed start left descriptors open";
}

TEST(RunProcess, CancelKillsAndReapsAChildThatNeverEnds) {
  testing::TempDir dir("tulvar-process");
  const std::string pidFile = (dir.path() / "pid").string();
  // The child writes its process id, then never ends: one still writing its
  // outputs, one that closed them (so only the wait can notice the flag), one
  // that ignores SIGTERM.
  struct Case {
    std::string name;
    ProcessCommand command;
  };
  const std::string record = "import os, signal, time\n"
                             "open('" + pidFile + ".tmp', 'w').write(str(os.getpid()))\n"
                             "os.rename('" + pidFile + ".tmp', '" + pidFile + "')\n";
  const Case cases[] = {
      {"sleeping", python(record + "time.sleep(1000)\n")},
      {"outputs closed", python(record + "os.close(1)\nos.close(2)\ntime.sleep(1000)\n")},
      {"SIGTERM ignored", python(record + "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                          "while True: print('x' * 100, flush=True); time.sleep(0.01)\n")},
  };
  const int before = openDescriptors();
  for (const Case& c : cases) {
    std::filesystem::remove(pidFile);
    std::atomic<bool> cancel{false};
    pid_t child = 0;
    std::thread canceller([&] {
      // Bounded: a child that never starts fails the test below instead of hanging it.
      for (int i = 0; i < 1000 && !std::filesystem::exists(pidFile); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (std::filesystem::exists(pidFile)) child = std::stoi(testing::readFile(pidFile));
      cancel = true;
    });
    ProcessResult r;
    Error e = RunProcess(c.command, r, &cancel);
    canceller.join();
    ASSERT_GT(child, 0) << c.name << ": the child never started: " << r.Stderr;
    EXPECT_TRUE(e) << c.name;
    EXPECT_TRUE(r.Cancelled) << c.name;
    EXPECT_TRUE(processGone(child)) << c.name << ": child " << child << " is still there (or a zombie)";
  }
  EXPECT_EQ(openDescriptors(), before) << "cancelled runs left descriptors open";
}

TEST(RunProcess, ACancelFlagSetBeforeTheStartStopsTheChildAtOnce) {
  std::atomic<bool> cancel{true};
  ProcessResult r;
  Error e = RunProcess(sh("exec sleep 1000"), r, &cancel);
  EXPECT_TRUE(e);
  EXPECT_TRUE(r.Cancelled);
}

TEST(RunProcess, ManyConcurrentChildrenKeepTheirOwnInputAndOutput) {
  // Each pipe closes on exec: a child that inherited another's stdin write end
  // would never see end of input, and its run would hang.
  constexpr int kRuns = 8;
  std::string outputs[kRuns];
  std::thread threads[kRuns];
  for (int i = 0; i < kRuns; ++i) {
    threads[i] = std::thread([i, &outputs] {
      ProcessResult r;
      Error e = RunProcess(sh("cat; printf ' done'", "run " + std::to_string(i)), r);
      outputs[i] = e ? e.message() : r.Stdout;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(outputs[i], "run " + std::to_string(i) + " done");
}

}  // namespace
}  // namespace tulvar::utils
