// Child processes: pipes, spawn, the feeding thread, the drain of both outputs,
// and kill and reap on every way out.
#include "utils/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/fs.h"
#include "utils/strings.h"

extern char** environ;

namespace tulvar::utils {

namespace {

// How often a blocked drain or wait looks at the cancel flag.
constexpr int kCancelCheckMs = 20;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec, so a child started by a concurrent call never inherits
// them (an inherited write end would keep our child from ever seeing end of input).
// Ends are kept above 2 so that the dup2 onto 0, 1 and 2 always happens.
Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&p.read, &p.write}) {
    if (end->get() > 2) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return Fail("pipe: " + ErrnoText(errno));
    *end = UniqueFd(moved);
  }
  return p;
}

// A child started by posix_spawn: killed and reaped if the call leaves before waiting
// for it.
class SpawnedChild final : public Child {
 public:
  explicit SpawnedChild(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
    // Lets the wait watch the cancel flag; without it the wait simply blocks.
    exited_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  }
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;
  ~SpawnedChild() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  Result<bool> Wait(const std::atomic<bool>* cancel, std::string& ending) override {
    int status = 0;
    pid_t r;
    for (;;) {
      const bool watch = cancel != nullptr && exited_.get() >= 0;
      r = ::waitpid(pid_, &status, watch ? WNOHANG : 0);
      if (r < 0 && errno == EINTR) continue;
      if (r != 0) break;
      if (cancel->load(std::memory_order_relaxed)) return false;
      pollfd p{exited_.get(), POLLIN, 0};
      ::poll(&p, 1, kCancelCheckMs);
    }
    if (r < 0) return Fail("wait: " + ErrnoText(errno));
    pid_ = -1;
    ending = DescribeWaitStatus(status);
    return true;
  }

 private:
  pid_t pid_;
  UniqueFd exited_;  // readable once the child has ended
};

// Writes the input and closes the pipe, so the child sees end of input. SIGPIPE is
// blocked in this thread only: a child that exits without reading gives EPIPE here
// instead of a signal that would end the whole program, and the rest of the process
// keeps whatever disposition it chose.
void feedStdin(UniqueFd fd, std::string text) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
  // Any failure means the child stopped reading; its exit status tells the story.
  const bool broken = WriteAll(fd.get(), text) == EPIPE;
  fd.reset();
  if (broken) {
    // Take back the SIGPIPE raised for this thread so it is never delivered.
    timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
    }
  }
}

// Writes as much of the text as the pipe takes without blocking; the count written.
// Done before the child starts, while we still hold the read end, so no write can
// fail for a reader that has already gone.
size_t prefill(int fd, std::string_view text) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;  // full (EAGAIN): the rest is fed once the child reads
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return done;
}

// Reads both outputs to their end together: a child that fills one pipe while we
// wait on the other would otherwise dead-lock. False when the cancel flag is set
// first.
Result<bool> drain(UniqueFd& out, UniqueFd& err, std::string& outText, std::string& errText,
                   const std::atomic<bool>* cancel) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&outText, &errText};
  UniqueFd* owners[2] = {&out, &err};
  char buf[65536];
  int open = 2;
  while (open > 0) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    int n = ::poll(fds, 2, cancel != nullptr ? kCancelCheckMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: " + ErrnoText(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
        continue;
      }
      owners[i]->reset();
      fds[i].fd = -1;
      --open;
    }
  }
  return true;
}

// The spawn settings, released on every way out: fds[i] becomes the child's
// descriptor i.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

  explicit SpawnSetup(const std::vector<int>& fds) {
    posix_spawn_file_actions_init(&actions);
    for (size_t i = 0; i < fds.size(); ++i) {
      posix_spawn_file_actions_adddup2(&actions, fds[i], static_cast<int>(i));
    }
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // an ignored SIGPIPE would otherwise be inherited
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return std::string("signal: ") + (name != nullptr ? name : std::to_string(WTERMSIG(status)));
  }
  return "wait status " + std::to_string(status);
}

Result<pid_t> SpawnWithFds(const std::string& program, std::vector<std::string> args, const std::vector<int>& fds) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  SpawnSetup setup(fds);
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return Fail("posix_spawn " + program + ": " + ErrnoText(rc));
  return pid;
}

Result<std::unique_ptr<Child>> SpawnChild(const std::string& program, std::vector<std::string> args, int in,
                                          int out, int err) {
  Result<pid_t> pid = SpawnWithFds(program, std::move(args), {in, out, err});
  if (!pid) return pid.error();
  return std::unique_ptr<Child>(std::make_unique<SpawnedChild>(*pid));
}

Error RunChild(const ChildStarter& start, std::string input, ProcessResult& result, const std::atomic<bool>* cancel) {
  result = ProcessResult{};
  Result<Pipe> in = makePipe();
  if (!in) return in.error();
  Result<Pipe> out = makePipe();
  if (!out) return out.error();
  Result<Pipe> err = makePipe();
  if (!err) return err.error();

  // Declared before the child so that, on an early return, the child is killed
  // first and the writer then fails with EPIPE instead of blocking the join.
  std::thread writer;
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{writer};

  // Most inputs fit in the pipe at once: then no thread is started for them.
  const size_t prefilled = prefill(in->write.get(), input);
  if (prefilled == input.size()) in->write.reset();

  Result<std::unique_ptr<Child>> child = start(in->read.get(), out->write.get(), err->write.get());
  if (!child) return child.error();

  // The child's ends belong to the child now; holding them would hide end of file.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  if (in->write.get() >= 0) {
    try {
      writer = std::thread(feedStdin, std::move(in->write), input.substr(prefilled));
    } catch (const std::system_error& e) {
      return Fail(e.what());
    }
  }

  Result<bool> drained = drain(out->read, err->read, result.Stdout, result.Stderr, cancel);
  if (!drained) return drained.error();
  Result<bool> waited = *drained ? (*child)->Wait(cancel, result.Ending) : false;
  if (!waited) return waited.error();
  if (!*waited) {
    result.Cancelled = true;  // the child is killed and reaped on the way out
    return Fail("cancelled");
  }
  return {};
}

Error RunProcess(ProcessCommand command, ProcessResult& result, const std::atomic<bool>* cancel) {
  return RunChild(
      [&command](int in, int out, int err) { return SpawnChild(command.Program, std::move(command.Args), in, out, err); },
      std::move(command.Input), result, cancel);
}

Result<std::string> LookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "";
  size_t i = 0;
  while (i <= path.size() && !path.empty()) {
    size_t colon = path.find(':', i);
    if (colon == std::string_view::npos) colon = path.size();
    std::string_view dir = path.substr(i, colon - i);
    i = colon + 1;
    // An empty entry, "." or any relative entry would mean the working folder.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate(dir);
    candidate.push_back('/');
    candidate.append(program);
    if (isExecutableFile(candidate)) return candidate;
  }
  return Fail("lookup \"" + program + "\": no executable file of that name in PATH");
}

}  // namespace tulvar::utils
