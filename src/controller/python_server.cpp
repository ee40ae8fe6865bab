// The warm servers (python/py_running.py --serve-forks) and the calls they fork: a
// private socket pair to each server, a socket pair of its own to each call, and the
// call's descriptors passed over them, so the caller owns the child's pipes exactly
// as with a spawned child.
#include "controller/python_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "utils/fs.h"
#include "utils/strings.h"

extern char** environ;

namespace tulvar::controller {

namespace {

using utils::UniqueFd;

// How long a new server may take to load before calls give up on it.
constexpr int kStartLimitMs = 10000;
// How often a wait for the end of a call looks at the cancel flag.
constexpr int kCancelCheckMs = 20;
// Servers kept at once (one per interpreter and runner in use); the least recently
// used goes first.
constexpr size_t kMaxServers = 4;
constexpr std::string_view kReady = "ready 1";
constexpr const char* kServeArgument = "--serve-forks";

std::atomic<bool> enabled{true};
std::atomic<int64_t> servedCalls{0};
std::atomic<int64_t> spawnedCalls{0};

#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
constexpr bool kHavePidfd = true;
void killByPidfd(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }
#else
constexpr bool kHavePidfd = false;
void killByPidfd(int) {}
#endif

// A descriptor moved to 4 or above, close-on-exec: then the dup2 onto 0..3 of a
// server's start never overwrites a source that a later step still needs.
Result<UniqueFd> aboveThree(UniqueFd fd) {
  if (fd.get() > 3) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4);
  if (moved < 0) return Fail("fcntl: " + utils::ErrnoText(errno));
  return UniqueFd(moved);
}

Result<std::pair<UniqueFd, UniqueFd>> seqpacketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail("socketpair: " + utils::ErrnoText(errno));
  }
  return std::make_pair(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

// One message and the descriptors that came with it (closed with it).
struct Message {
  std::string text;
  std::vector<UniqueFd> fds;
};

// Blocks for the next message; an empty text means the other end is gone.
Result<Message> receive(int fd) {
  char buf[256];
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  iovec iov{buf, sizeof buf};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n < 0) return Fail("recvmsg: " + utils::ErrnoText(errno));
  Message out;
  out.text.assign(buf, static_cast<size_t>(n));
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      out.fds.emplace_back(passed);
    }
  }
  return out;
}

// Sends one message with descriptors; the errno of a failure, or 0.
int sendWithFds(int fd, std::string_view text, const std::vector<int>& fds) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  std::vector<char> control(CMSG_SPACE(fds.size() * sizeof(int)));
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
  std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
  while (::sendmsg(fd, &msg, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The number after a message's first letter.
bool numberAfterTag(const std::string& text, long long& value) {
  if (text.size() < 2) return false;
  std::optional<int64_t> n = utils::ParseInt64(std::string_view(text).substr(1));
  if (!n) return false;
  value = *n;
  return true;
}

// What a server was started for: when any of it changes, a fresh interpreter would
// start differently (another binary, another runner, another environment read at
// start-up), so the server is replaced.
struct Identity {
  dev_t programDev = 0, runnerDev = 0;
  ino_t programIno = 0, runnerIno = 0;
  off_t programSize = 0, runnerSize = 0;
  int64_t programMtime = 0, runnerMtime = 0;
  uint64_t environment = 0;

  bool operator==(const Identity&) const = default;
};

int64_t mtimeNs(const struct stat& st) { return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec; }

bool identityOf(const PythonCommand& command, Identity& id) {
  struct stat program {};
  struct stat runner {};
  if (::stat(command.Program.c_str(), &program) != 0 || ::stat(command.Runner.c_str(), &runner) != 0) return false;
  id.programDev = program.st_dev;
  id.programIno = program.st_ino;
  id.programSize = program.st_size;
  id.programMtime = mtimeNs(program);
  id.runnerDev = runner.st_dev;
  id.runnerIno = runner.st_ino;
  id.runnerSize = runner.st_size;
  id.runnerMtime = mtimeNs(runner);
  uint64_t h = 1469598103934665603ull;  // FNV-1a over every entry and its end
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    for (const char* c = *e;; ++c) {
      h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
      if (*c == '\0') break;
    }
  }
  id.environment = h;
  return true;
}

// A call running in a child of a server. Its end comes as an "x" message: from the
// child itself on its report socket, on its way out with its outputs closed, or
// else from the server on the call's socket once it has reaped the child. A kill
// goes through the pidfd, which cannot reach another process that took the pid
// meanwhile.
class ServedChild final : public utils::Child {
 public:
  ServedChild(std::shared_ptr<void> server, UniqueFd channel, UniqueFd report, UniqueFd pidfd)
      : server_(std::move(server)), channel_(std::move(channel)), report_(std::move(report)), pidfd_(std::move(pidfd)) {}
  ServedChild(const ServedChild&) = delete;
  ServedChild& operator=(const ServedChild&) = delete;
  ~ServedChild() override {
    if (ended_) return;
    killByPidfd(pidfd_.get());
    std::string ending;
    (void)waitForEnd(nullptr, ending);
  }

  Result<bool> Wait(const std::atomic<bool>* cancel, std::string& ending) override {
    Result<bool> ended = waitForEnd(cancel, ending);
    if (ended && !*ended) return false;
    ended_ = true;
    return ended;
  }

 private:
  Result<bool> waitForEnd(const std::atomic<bool>* cancel, std::string& ending) {
    for (;;) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
      pollfd p[2] = {{channel_.get(), POLLIN, 0}, {report_.get(), POLLIN, 0}};
      const int n = ::poll(p, 2, cancel != nullptr ? kCancelCheckMs : -1);
      if (n < 0 && errno != EINTR) return Fail("poll: " + utils::ErrnoText(errno));
      if (n <= 0) continue;
      long long status = 0;
      if (p[1].revents != 0) {
        Result<Message> told = receive(report_.get());
        if (told && !told->text.empty() && told->text[0] == 'x' && numberAfterTag(told->text, status)) {
          ending = utils::DescribeWaitStatus(static_cast<int>(status));
          // The child is only on its way out now: whatever it still does is cut
          // short, so nothing of the call outlives its answer (the call's own code
          // could have sent the message).
          killByPidfd(pidfd_.get());
          return true;
        }
        report_.reset();  // ended without a word: the server tells
        continue;
      }
      Result<Message> m = receive(channel_.get());
      if (m && !m->text.empty() && m->text[0] == 'x' && numberAfterTag(m->text, status)) {
        ending = utils::DescribeWaitStatus(static_cast<int>(status));
        return true;
      }
      // The server is gone: nobody will reap the child for us, so it goes now.
      ended_ = true;
      killByPidfd(pidfd_.get());
      return Fail("the Python server ended before the call did");
    }
  }

  std::shared_ptr<void> server_;  // a server replaced meanwhile ends after this call
  UniqueFd channel_;
  UniqueFd report_;  // -1 once it has closed without a report
  UniqueFd pidfd_;
  bool ended_ = false;
};

// How a server took a call.
enum class Taken { Started, Declined, ServerGone };

class PythonServer : public std::enable_shared_from_this<PythonServer> {
 public:
  PythonServer(pid_t pid, UniqueFd control, Identity identity)
      : pid_(pid), control_(std::move(control)), identity_(identity) {}
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  // Runs only when no call holds the server any more, so no child of it is waited for.
  ~PythonServer() {
    control_.reset();
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Loads the runner in server mode and waits until it says it is ready; nullptr
  // when the interpreter cannot serve (it is not CPython 3 with fork and pidfds, the
  // runner fails, it does not answer in time).
  static std::shared_ptr<PythonServer> Start(const PythonCommand& command, const Identity& identity) {
    Result<std::pair<UniqueFd, UniqueFd>> control = seqpacketPair();
    int in[2], out[2];
    if (!control || ::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    UniqueFd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    UniqueFd outRead(out[0]), outWrite(out[1]);
    // Standard streams of the same kind as a call's (pipes): the interpreter sets up
    // its stream objects once, here, and every child inherits them.
    Result<UniqueFd> childIn = aboveThree(std::move(inRead));
    Result<UniqueFd> childOut = aboveThree(std::move(outWrite));
    Result<UniqueFd> childControl = aboveThree(std::move(control->second));
    if (!childIn || !childOut || !childControl) return nullptr;
    Result<pid_t> pid = utils::SpawnWithFds(command.Program, {command.Argv0, command.Runner, kServeArgument},
                                            {childIn->get(), childOut->get(), childOut->get(), childControl->get()});
    if (!pid) return nullptr;
    auto server = std::make_shared<PythonServer>(*pid, std::move(control->first), identity);
    childControl->reset();

    pollfd p{server->control_.get(), POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, kStartLimitMs)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return nullptr;
    Result<Message> hello = receive(server->control_.get());
    if (!hello || hello->text != kReady) return nullptr;
    return server;
  }

  const Identity& identity() const { return identity_; }
  pid_t pid() const { return pid_; }

  Taken take(const PythonCommand& command, int in, int out, int err, std::unique_ptr<utils::Child>& child) {
    const std::string request = "c" + command.Script + '\0' + command.Function;
    if (command.Script.find('\0') != std::string::npos || command.Function.find('\0') != std::string::npos) {
      return Taken::Declined;  // an argument vector would cut them short; a spawn does the same
    }
    UniqueFd cwd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    Result<std::pair<UniqueFd, UniqueFd>> call = seqpacketPair();
    Result<std::pair<UniqueFd, UniqueFd>> report = seqpacketPair();
    if (cwd.get() < 0 || !call || !report) return Taken::Declined;
    const int sent =
        sendWithFds(control_.get(), request, {in, out, err, cwd.get(), call->second.get(), report->second.get()});
    if (sent == EPIPE || sent == ECONNRESET || sent == ENOTCONN) return Taken::ServerGone;
    if (sent != 0) return Taken::Declined;
    call->second.reset();
    report->second.reset();

    Result<Message> taken = receive(call->first.get());
    if (!taken || taken->text != "a") return Taken::ServerGone;  // nothing was started
    Result<Message> started = receive(call->first.get());
    long long childPid = 0;
    if (started && !started->text.empty() && started->text[0] == 's' && numberAfterTag(started->text, childPid) && started->fds.size() == 1) {
      child = std::make_unique<ServedChild>(shared_from_this(), std::move(call->first), std::move(report->first),
                                            std::move(started->fds[0]));
      return Taken::Started;
    }
    // "e": no fork; or the server died between taking the call and forking, when a
    // child may exist that nobody can follow: both are left to a fresh interpreter.
    return Taken::Declined;
  }

 private:
  pid_t pid_;
  UniqueFd control_;
  Identity identity_;
};

class ServerPool {
 public:
  // The server for the command, started when there is none that fits; nullptr
  // when none can serve it.
  std::shared_ptr<PythonServer> get(const std::string& key, const PythonCommand& command, const Identity& identity) {
    std::lock_guard<std::mutex> lock(mu_);
    Entry& entry = servers_[key];
    entry.lastUse = ++clock_;
    if (entry.server && entry.server->identity() == identity) return entry.server;
    if (!entry.server && entry.refused && *entry.refused == identity) return nullptr;
    entry.server.reset();  // a changed interpreter, runner or environment
    entry.server = PythonServer::Start(command, identity);
    if (!entry.server) entry.refused = identity;
    evictBeyondLimit();
    return entry.server;
  }

  // Forgets a server that has died, if it is still the one in use.
  void forget(const std::string& key, const std::shared_ptr<PythonServer>& dead) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = servers_.find(key);
    if (it != servers_.end() && it->second.server == dead) it->second.server.reset();
  }

  void stopAll() {
    std::map<std::string, Entry> ending;
    std::lock_guard<std::mutex> lock(mu_);
    ending.swap(servers_);
  }

  std::vector<pid_t> pids() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<pid_t> out;
    for (const auto& [key, entry] : servers_) {
      if (entry.server) out.push_back(entry.server->pid());
    }
    return out;
  }

 private:
  struct Entry {
    std::shared_ptr<PythonServer> server;
    std::optional<Identity> refused;  // what could not start a server last time
    uint64_t lastUse = 0;
  };

  void evictBeyondLimit() {
    while (servers_.size() > kMaxServers) {
      auto oldest = servers_.begin();
      for (auto it = servers_.begin(); it != servers_.end(); ++it) {
        if (it->second.lastUse < oldest->second.lastUse) oldest = it;
      }
      servers_.erase(oldest);
    }
  }

  std::mutex mu_;
  std::map<std::string, Entry> servers_;
  uint64_t clock_ = 0;
};

ServerPool& pool() {
  // Never destroyed: a server still running when the program ends sees its socket
  // close and exits by itself.
  static ServerPool* servers = new ServerPool();
  return *servers;
}

Result<std::unique_ptr<utils::Child>> spawnFresh(const PythonCommand& command, int in, int out, int err) {
  spawnedCalls.fetch_add(1, std::memory_order_relaxed);
  return utils::SpawnChild(command.Program, {command.Argv0, command.Runner, command.Script, command.Function}, in,
                           out, err);
}

}  // namespace

Result<std::unique_ptr<utils::Child>> StartPythonChild(const PythonCommand& command, int in, int out, int err) {
  Identity identity;
  // A relative runner would be found from the working folder of the moment, which a
  // server started earlier cannot follow.
  if (!kHavePidfd || !enabled.load(std::memory_order_relaxed) || command.Runner.empty() ||
      command.Runner[0] != '/' || !identityOf(command, identity)) {
    return spawnFresh(command, in, out, err);
  }
  const std::string key = command.Program + '\0' + command.Argv0 + '\0' + command.Runner;
  // A server that died since its last call is found out by the send; one more try
  // with a new server then.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<PythonServer> server = pool().get(key, command, identity);
    if (!server) break;
    std::unique_ptr<utils::Child> child;
    const Taken taken = server->take(command, in, out, err, child);
    if (taken == Taken::Started) {
      servedCalls.fetch_add(1, std::memory_order_relaxed);
      return child;
    }
    if (taken == Taken::Declined) break;
    pool().forget(key, server);
  }
  return spawnFresh(command, in, out, err);
}

void EnablePythonServers(bool on) { enabled.store(on, std::memory_order_relaxed); }

void StopPythonServers() { pool().stopAll(); }

std::vector<pid_t> PythonServerPids() { return pool().pids(); }

PythonCallCounts PythonCalls() {
  return {servedCalls.load(std::memory_order_relaxed), spawnedCalls.load(std::memory_order_relaxed)};
}

}  // namespace tulvar::controller
