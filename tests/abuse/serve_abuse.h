// Serve mode under hostile load, shared by the test (modest sizes) and the benchmark
// (full sizes): the real tulvar-serve program in a throwaway home, and raw-socket
// clients driven by one poll loop, so thousands of connections need no threads.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tulvar::abuse {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string binary(const char* name) { return std::string(TULVAR_BINARY_DIR) + "/" + name; }

// Lets this process (and the server it starts) hold thousands of sockets.
inline void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// A tulvar-serve process with its own home and working folder; stopped at the end.
class ServeProcess {
 public:
  // prefix: programs to run it through (e.g. setpriv, prlimit); owner: the uid that
  // gets the home folder (-1: keep).
  explicit ServeProcess(std::vector<std::string> prefix = {}, uid_t owner = static_cast<uid_t>(-1)) {
    char pattern[] = "/tmp/tulvar-abuse-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
    if (owner != static_cast<uid_t>(-1)) {
      for (const fs::path& p : {root_, root_ / "home", root_ / "work"}) {
        [[maybe_unused]] int rc = ::chown(p.c_str(), owner, static_cast<gid_t>(-1));
      }
    }
    std::vector<std::string> argv = std::move(prefix);
    argv.push_back(binary("tulvar-serve"));
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string err = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, (root_ / "work").c_str());
    std::vector<std::string> env = {"HOME=" + (root_ / "home").string(),
                                    "XDG_CONFIG_HOME=" + (root_ / "home" / ".config").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> rawArgs, rawEnv;
    for (std::string& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    for (std::string& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    if (::posix_spawn(&pid_, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The one line it prints when it accepts connections.
    std::string line;
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    stdout_ = out[0];
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  bool Ready() const { return port_ > 0; }
  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  pid_t Pid() const { return pid_; }
  const fs::path& Root() const { return root_; }
  // Still running (not ended, not aborted).
  bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Resident memory in KiB, from /proc.
  long RssKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        long kib = 0;
        status >> kib;
        return kib;
      }
      status.ignore(1 << 20, '\n');
    }
    return 0;
  }

  // A complete bridge request (Connection: close).
  std::string Call(const std::string& method, const std::string& args = "[]", bool withToken = true) const {
    std::string head = "POST /bridge/" + method + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (withToken) head += "X-Tulvar-Token: " + token_ + "\r\n";
    return head + "Content-Length: " + std::to_string(args.size()) + "\r\n\r\n" + args;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::string token_;
};

// Samples a serve process's resident memory every `every` from construction until Stop():
// the memory before, and the highest seen while it ran.
class PeakRss {
 public:
  PeakRss(const ServeProcess& serve, std::chrono::milliseconds every)
      : before_(serve.RssKiB()), peak_(before_), sampler_([this, &serve, every] {
          while (sampling_) {
            peak_ = std::max(peak_.load(), serve.RssKiB());
            std::this_thread::sleep_for(every);
          }
        }) {}
  ~PeakRss() { Stop(); }
  PeakRss(const PeakRss&) = delete;
  PeakRss& operator=(const PeakRss&) = delete;

  void Stop() {
    sampling_ = false;
    if (sampler_.joinable()) sampler_.join();
  }
  long Before() const { return before_; }
  long Peak() const { return peak_; }

 private:
  const long before_;
  std::atomic<long> peak_;
  std::atomic<bool> sampling_{true};
  std::thread sampler_;
};

inline int connectTo(int port, bool blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status code of an answer ("HTTP/1.1 200 ..."), 0 for none.
inline int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

// Sends each request on its own connection, all at once, and reads every answer to
// its end. Returns the status of each (0: no answer at all).
inline std::vector<int> Burst(int port, const std::vector<std::string>& requests, std::chrono::seconds limit) {
  struct Conn {
    int fd = -1;
    std::size_t sent = 0;
    std::string in;
    bool done = false;
  };
  std::vector<Conn> conns(requests.size());
  for (std::size_t i = 0; i < conns.size(); ++i) {
    conns[i].fd = connectTo(port, false);
    if (conns[i].fd < 0) conns[i].done = true;
  }
  const auto until = Clock::now() + limit;
  std::vector<pollfd> fds;
  std::vector<std::size_t> which;
  char buf[65536];
  for (;;) {
    fds.clear();
    which.clear();
    for (std::size_t i = 0; i < conns.size(); ++i) {
      if (conns[i].done) continue;
      fds.push_back({conns[i].fd, static_cast<short>(conns[i].sent < requests[i].size() ? POLLOUT : POLLIN), 0});
      which.push_back(i);
    }
    if (fds.empty() || Clock::now() >= until) break;
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Conn& c = conns[which[k]];
      const std::string& req = requests[which[k]];
      if (c.sent < req.size()) {
        ssize_t n = ::send(c.fd, req.data() + c.sent, req.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINPROGRESS) {
          c.done = true;
          ::close(c.fd);
          c.fd = -1;
        }
        continue;
      }
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        c.done = true;
        ::close(c.fd);
        c.fd = -1;
      }
    }
  }
  std::vector<int> statuses;
  for (Conn& c : conns) {
    statuses.push_back(statusOf(c.in));
    if (c.fd >= 0) ::close(c.fd);
  }
  return statuses;
}

// Counts of each status in a burst's result.
inline std::map<int, int> Tally(const std::vector<int>& statuses) {
  std::map<int, int> out;
  for (int s : statuses) ++out[s];
  return out;
}

// One request on a fresh blocking connection: the status and the time it took.
inline std::pair<int, double> TimedCall(int port, const std::string& request, int timeoutSeconds = 10) {
  const auto t0 = Clock::now();
  int fd = connectTo(port, true);
  if (fd < 0) return {0, 0};
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {statusOf(in), std::chrono::duration<double>(Clock::now() - t0).count()};
}

// Connections that open and then hold still: half send nothing, half a request head
// that never ends.
class SlowConnections {
 public:
  SlowConnections(int port, int count) {
    const std::string partial = "POST /bridge/GetConfiguration HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (int i = 0; i < count; ++i) {
      int fd = connectTo(port, true);
      if (fd < 0) continue;
      if (i % 2 == 1) ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
  }
  ~SlowConnections() { Close(); }
  void Close() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  std::size_t Count() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

struct BodyResult {
  int status = 0;            // the answer's status, 0 for none
  std::size_t sentBytes = 0;  // of the body, before the answer or the end
};

// A bridge call without the token announcing a body of `bytes`, sent until the
// server answers or ends the connection.
inline BodyResult UnwantedBody(int port, std::size_t bytes) {
  BodyResult result;
  int fd = connectTo(port, true);
  if (fd < 0) return result;
  const std::string head = "POST /bridge/SaveApiCollections HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string chunk(1 << 16, '[');
  std::string in;
  char buf[4096];
  while (result.sentBytes < bytes) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) in.append(buf, static_cast<std::size_t>(n));
      if (n <= 0 || statusOf(in) != 0) break;
      continue;
    }
    ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), bytes - result.sentBytes), MSG_NOSIGNAL);
    if (n <= 0) break;
    result.sentBytes += static_cast<std::size_t>(n);
  }
  if (statusOf(in) == 0) {
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  result.status = statusOf(in);
  return result;
}

}  // namespace tulvar::abuse
