// Warm Python interpreters: one server per interpreter and runner script, started on
// first use with the runner loaded, that forks a fresh child for every call. A call
// costs a fork instead of an interpreter's start, and still runs in a process of its
// own that nothing of an earlier call reaches.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "utils/process.h"

namespace tulvar::controller {

// `Program Argv0 Runner Script Function`: the command a call runs.
struct PythonCommand {
  std::string Program;  // the interpreter's full path
  std::string Argv0;    // the interpreter as the settings name it
  std::string Runner;
  std::string Script;
  std::string Function;
};

// Starts the command on the three descriptors as a child of the warm server for its
// interpreter and runner (started, or replaced when it has died or its interpreter,
// runner or environment changed). When no server can take the call (the interpreter
// is not CPython 3 with fork, the runner path is relative, the server cannot start)
// the command is spawned as a fresh interpreter, with the same result.
Result<std::unique_ptr<utils::Child>> StartPythonChild(const PythonCommand& command, int in, int out, int err);

// Whether calls may use warm servers (they do unless turned off); for comparing
// both ways of running a call.
void EnablePythonServers(bool enabled);

// Ends every warm server (each one that still has a call running ends after it);
// the next call starts a new one. The program calls it on its way out.
void StopPythonServers();

// The pids of the warm servers running now.
std::vector<pid_t> PythonServerPids();

// Calls started so far through a warm server, and by spawning an interpreter.
struct PythonCallCounts {
  int64_t Served = 0;
  int64_t Spawned = 0;
};
PythonCallCounts PythonCalls();

}  // namespace tulvar::controller
