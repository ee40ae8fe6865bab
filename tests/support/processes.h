// The processes of this machine as /proc lists them, for tests and benchmarks that
// look for what a program started (its children, a server's children, zombies).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tulvar::testing {

struct Process {
  pid_t Pid = 0;
  std::string Name;  // the command name, as the kernel keeps it (prctl may change it)
  char State = '?';  // 'Z' for a zombie
  pid_t Parent = 0;
};

inline std::vector<Process> Processes() {
  std::vector<Process> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // pid (comm) state ppid ...: comm may hold blanks and parentheses, so read after the last ')'.
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    Process p;
    p.Pid = static_cast<pid_t>(std::stol(name));
    p.Name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> p.State >> p.Parent;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tulvar::testing
