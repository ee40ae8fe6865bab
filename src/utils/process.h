// Child processes: started without a shell, fed on standard input (an input that
// fits in the pipe is put there before the start, a longer one is fed by a thread of
// its own) while standard output and standard error are drained together, and
// always reaped, whether they end, fail or are cancelled.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace tulvar::utils {

struct ProcessCommand {
  std::string Program;            // a path, used as given (see LookPath)
  std::vector<std::string> Args;  // the whole argument vector, Args[0] included
  std::string Input;              // written to standard input, which is then closed
};

struct ProcessResult {
  std::string Stdout;
  std::string Stderr;
  // How the child ended: empty for exit status 0, else "exit status N",
  // "signal: NAME" or "wait status N".
  std::string Ending;
  // The cancel flag was seen set: the child was killed and reaped.
  bool Cancelled = false;
};

// A started child as RunChild follows it. Destroying a child that was not waited
// for to its end kills it and waits until it is reaped.
class Child {
 public:
  virtual ~Child() = default;
  // Waits for the end: true with the ending (as ProcessResult::Ending) once the child
  // is reaped; false, with nothing reaped, when the cancel flag is set first.
  virtual Result<bool> Wait(const std::atomic<bool>* cancel, std::string& ending) = 0;
};

// Starts a child on the given standard input, output and error (the caller's ends
// of them are closed once the starter returns).
using ChildStarter = std::function<Result<std::unique_ptr<Child>>(int in, int out, int err)>;

// RunProcess's pipes, feeding, draining and cancel around a child that `start` makes.
Error RunChild(const ChildStarter& start, std::string input, ProcessResult& result,
               const std::atomic<bool>* cancel = nullptr);

// posix_spawn of the program on the three descriptors, with RunProcess's signal set-up.
Result<std::unique_ptr<Child>> SpawnChild(const std::string& program, std::vector<std::string> args, int in,
                                          int out, int err);

// posix_spawn with fds[i] as the child's descriptor i (at most 4: 0, 1, 2 and 3);
// returns the pid, or the error as RunProcess words it.
Result<pid_t> SpawnWithFds(const std::string& program, std::vector<std::string> args, const std::vector<int>& fds);

// An ending as ProcessResult::Ending words it, from a wait status.
std::string DescribeWaitStatus(int status);

// Runs the command to its end. The result holds whatever was read, also when the
// call fails part-way; a failure to start or follow the child is returned (its
// text names the step, as "posix_spawn PROGRAM: No such file or directory").
// The child gets the caller's environment, an empty signal mask and SIGPIPE at its
// default; its pipes close on exec, so no other child, started at the same time by
// another thread, inherits them. A set cancel flag kills the
// child within a few tens of milliseconds, even one that has closed its outputs,
// and the call fails with Cancelled set. When the call returns, the child has been
// reaped and the thread that fed it joined.
Error RunProcess(ProcessCommand command, ProcessResult& result, const std::atomic<bool>* cancel = nullptr);

// The program's full path: names with a "/" are used as given; bare names are
// searched in the absolute entries of PATH only, never in the working folder.
Result<std::string> LookPath(const std::string& program);

}  // namespace tulvar::utils
