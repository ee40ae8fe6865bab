// Starting a program with its standard streams in files, as the tests and benchmarks
// that run our binaries as a user would do.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tulvar::testing {

// Starts the program at argv[0] (a path) with standard input read from `in` and
// standard output and error written to `out` and `err`, made or emptied. The child's
// pid, or -1 when it could not be started.
inline pid_t SpawnWithFiles(std::vector<std::string> argv, const std::string& in, const std::string& out,
                            const std::string& err) {
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace tulvar::testing
