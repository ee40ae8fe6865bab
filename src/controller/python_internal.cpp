// Python nodes: one child process per execution, started without a shell, fed on
// standard input by its own thread while both outputs are drained together.
#include "controller/python_internal.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "configuration/configuration.h"
#include "json/json.h"
#include "utils/fs.h"
#include "utils/node_typed.h"
#include "utils/strings.h"

extern char** environ;

namespace tulvar::controller {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

using utils::UniqueFd;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec, so a child started by a concurrent node never inherits
// them (an inherited write end would keep our child from ever seeing end of input).
// Ends are kept above 2 so that the dup2 onto 0, 1 and 2 always happens.
Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + errnoText(errno));
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&p.read, &p.write}) {
    if (end->get() > 2) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return Fail("pipe: " + errnoText(errno));
    *end = UniqueFd(moved);
  }
  return p;
}

// A started child: killed and reaped if the call leaves before waiting for it.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // The wait's outcome as the text of the first placeholder; empty for exit 0.
  Result<std::string> wait() {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) return Fail("wait: " + errnoText(errno));
    pid_ = -1;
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

 private:
  pid_t pid_;
};

// Writes the payload and closes the pipe, so the child sees end of input. SIGPIPE is
// blocked in this thread only: a child that exits without reading gives EPIPE here
// instead of a signal that would end the whole program, and the rest of the process
// keeps whatever disposition it chose.
void feedStdin(UniqueFd fd, std::string text) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
  size_t done = 0;
  bool broken = false;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;  // the child stopped reading; its exit status tells the story
    }
    done += static_cast<size_t>(n);
  }
  fd.reset();
  if (broken) {
    // Take back the SIGPIPE raised for this thread so it is never delivered.
    timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
    }
  }
}

// Reads both outputs to their end together: a child that fills one pipe while we
// wait on the other would otherwise dead-lock.
// A set cancel flag ends the reading within kCancelCheckMs with the cancel text.
constexpr int kCancelCheckMs = 20;

Error drain(UniqueFd& out, UniqueFd& err, std::string& outText, std::string& errText,
            const std::atomic<bool>& cancel) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&outText, &errText};
  UniqueFd* owners[2] = {&out, &err};
  char buf[65536];
  int open = 2;
  while (open > 0) {
    if (cancel.load(std::memory_order_relaxed)) return Fail(kCancelledText);
    int n = ::poll(fds, 2, kCancelCheckMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: " + errnoText(errno));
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
  return {};
}

Error runFailure(const std::string& cause, const std::string& stderrText) {
  return Fail("error ejecutando python: " + cause + " (" + stderrText + ")");
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(path.c_str(), X_OK) == 0;
}

// Unicode white space (the same set utils::TrimSpace removes).
bool isSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Simple lower-case mapping for the Latin, Greek and Cyrillic letters, enough for
// "SÍ" to read as "sí"; other characters are kept.
char32_t lowerRune(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x130) return U'i';
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c == 0x212A) return U'k';
  if (c == 0x212B) return 0xE5;
  return c;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = utils::DecodeRune(s, i);
    if (cp == 0xFFFD && i - start == 1) {
      out.push_back(s[start]);  // an invalid byte is kept as it is
    } else {
      utils::AppendRune(out, lowerRune(cp));
    }
  }
  return out;
}

// Optional sign, then decimal digits only, within the signed 64-bit range.
bool isInt64(std::string_view v) {
  std::string_view digits = v;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view text = v[0] == '+' ? digits : v;
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Whatever the C library's strtod accepts in the "C" locale (decimal, exponent,
// hexadecimal, inf, nan), with nothing around it; overflow is refused, underflow
// reads as the nearest tiny value.
bool isFloat64(std::string_view v) {
  if (v.empty() || isSpace(static_cast<unsigned char>(v[0]))) return false;
  static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string text(v);
  char* end = nullptr;
  errno = 0;
  double d = cLocale != static_cast<locale_t>(0) ? ::strtod_l(text.c_str(), &end, cLocale)
                                                  : std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  return !(errno == ERANGE && std::isinf(d));
}

// Go-style cleaning: the shortest equivalent path by purely lexical processing.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

// A temporary script, removed when the execution is over whatever happened.
class TempScript {
 public:
  TempScript() = default;
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // "writepy_" + random + ".py" in the temporary folder, created exclusively, 0600.
  Error create(UniqueFd& fd) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string tmpl = dir + "/writepy_XXXXXX.py";
    int raw = ::mkostemps(tmpl.data(), 3, O_CLOEXEC);
    if (raw < 0) return Fail("open " + dir + "/writepy_*.py: " + errnoText(errno));
    fd = UniqueFd(raw);
    path_ = tmpl;
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string joinPath(std::string_view folder, std::string_view file) {
  if (folder.empty() && file.empty()) return "";
  if (folder.empty()) return cleanPath(file);
  if (file.empty()) return cleanPath(folder);
  std::string joined(folder);
  joined.push_back('/');
  joined.append(file);
  return cleanPath(joined);
}

Result<std::string> lookPath(const std::string& program) {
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

std::string normalizePayload(std::string_view payload) {
  Result<std::string> normal = json::Normalize(payload);
  return normal ? std::move(normal).value() : std::string(payload);
}

NodeOutput RunPython(const std::string& scriptPath, const std::string& payload) {
  RunContext ctx;
  return RunPython(ctx, scriptPath, payload);
}

NodeOutput RunPython(RunContext& ctx, const std::string& scriptPath, const std::string& payload) {
  std::string input = normalizePayload(payload);
  const configuration::ConfigPython& py = ctx.Settings().ConfigPython;

  Result<Pipe> in = makePipe();
  if (!in) return {"", in.error()};

  Result<std::string> program = lookPath(py.PathInterpret);
  if (!program) return {"", runFailure(program.error().message(), "")};
  Result<Pipe> out = makePipe();
  if (!out) return {"", runFailure(out.error().message(), "")};
  Result<Pipe> err = makePipe();
  if (!err) return {"", runFailure(err.error().message(), "")};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // an ignored SIGPIPE would otherwise be inherited
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string argv0 = py.PathInterpret;
  std::string runner = py.PyRunner;
  std::string script = scriptPath;
  std::string function = py.FunctionExecute;
  char* argv[] = {argv0.data(), runner.data(), script.data(), function.data(), nullptr};
  // Declared before the child so that, on an early return, the child is killed
  // first and the writer then fails with EPIPE instead of blocking the join.
  std::thread writer;
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{writer};

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {"", runFailure("posix_spawn " + *program + ": " + errnoText(rc), "")};
  ChildProcess child(pid);

  // The child's ends belong to the child now; holding them would hide end of file.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  try {
    writer = std::thread(feedStdin, std::move(in->write), std::move(input));
  } catch (const std::system_error& e) {
    return {"", runFailure(e.what(), "")};
  }

  std::string stdoutText;
  std::string stderrText;
  Error drained = drain(out->read, err->read, stdoutText, stderrText, ctx.CancelFlag());
  if (drained && ctx.Cancelled()) return {"", drained};  // the child is killed and reaped on the way out
  if (drained) return {"", runFailure(drained.message(), stderrText)};
  Result<std::string> waited = child.wait();
  if (!waited) return {"", runFailure(waited.error().message(), stderrText)};
  if (!waited->empty()) return {"", runFailure(*waited, stderrText)};
  return {std::move(stdoutText), {}};
}

Result<CalcPyNode> PythonInternal::CreateCalcPy(const models::Nodes& node) const {
  Result<models::CalcPyConfiguration> config = utils::GetNodeTyped<models::CalcPyConfiguration>(node);
  if (!config) return config.error();
  CalcPyNode typed;
  static_cast<models::NodeInternal&>(typed) = node;
  static_cast<models::CalcPyConfiguration&>(typed) = std::move(config).value();
  return typed;
}

Result<WritePyNode> PythonInternal::CreateWritePy(const models::Nodes& node) const {
  Result<models::WritePythonConfig> config = utils::GetNodeTyped<models::WritePythonConfig>(node);
  if (!config) return config.error();
  WritePyNode typed;
  static_cast<models::NodeInternal&>(typed) = node;
  static_cast<models::WritePythonConfig&>(typed) = std::move(config).value();
  return typed;
}

NodeOutput PythonInternal::ExecuteNodeCalcPy(const models::Builder& doc, const std::string& input,
                                             const models::Nodes& node) const {
  RunContext ctx;
  return ExecuteNodeCalcPy(ctx, doc, input, node);
}

NodeOutput PythonInternal::ExecuteNodeWritePy(const models::Builder& doc, const std::string& input,
                                              const models::Nodes& node) const {
  RunContext ctx;
  return ExecuteNodeWritePy(ctx, doc, input, node);
}

NodeOutput PythonInternal::ExecuteNodeCalcPy(RunContext& ctx, const models::Builder& /*doc*/,
                                             const std::string& input, const models::Nodes& node) const {
  Result<CalcPyNode> typed = CreateCalcPy(node);
  if (!typed) return {"", typed.error()};
  const auto& folders = ctx.Settings().ConfigPython.PathDefaultFilePython;
  if (!folders) return {"", Fail("error de proceso")};
  auto folder = folders->find(typed->Target);
  if (folder == folders->end()) return {"", Fail("error de proceso")};
  return RunPython(ctx, joinPath(folder->second, typed->File), input);
}

NodeOutput PythonInternal::ExecuteNodeWritePy(RunContext& ctx, const models::Builder& /*doc*/,
                                              const std::string& input, const models::Nodes& node) const {
  Result<WritePyNode> typed = CreateWritePy(node);
  if (!typed) return {"", typed.error()};
  Result<std::string> script = BuildWritePyScript(typed->Code, typed->Exposes);
  if (!script) return {"", script.error()};

  TempScript temp;
  UniqueFd fd;
  if (Error e = temp.create(fd)) return {"", e};
  size_t done = 0;
  while (done < script->size()) {
    ssize_t n = ::write(fd.get(), script->data() + done, script->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {"", Fail("write " + temp.path() + ": " + errnoText(errno))};
    }
    done += static_cast<size_t>(n);
  }
  fd.reset();
  return RunPython(ctx, temp.path(), input);
}

Result<std::string> BuildWritePyScript(const std::string& code, const std::vector<models::Exposes>& exposes) {
  std::string text = code;
  for (const models::Exposes& expose : exposes) {
    const std::string placeholder = "@expose." + expose.Name;
    Result<std::string> literal = convertExposeToPythonLiteral(expose.Type, expose.Value);
    if (!literal) return Wrap("expose " + expose.Name, literal.error());
    std::string next;
    next.reserve(text.size());
    size_t from = 0;
    for (size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
      next.append(text, from, at - from);
      next.append(*literal);
    }
    next.append(text, from, std::string::npos);
    text = std::move(next);
  }
  return text;
}

Result<std::string> convertExposeToPythonLiteral(std::string_view type, std::string_view value) {
  const std::string kind = toLower(utils::TrimSpace(type));
  const std::string_view trimmed = utils::TrimSpace(value);
  if (kind == "int") {
    if (trimmed.empty()) return std::string("0");
    if (!isInt64(value)) return Fail("valor '" + std::string(value) + "' no es int");
    return std::string(value);
  }
  if (kind == "float") {
    if (trimmed.empty()) return std::string("0.0");
    if (!isFloat64(value)) return Fail("valor '" + std::string(value) + "' no es float");
    return std::string(value);
  }
  if (kind == "bool") {
    const std::string word = toLower(trimmed);
    bool yes = word == "true" || word == "1" || word == "s\xc3\xad" || word == "si" || word == "yes";
    return std::string(yes ? "True" : "False");
  }
  if (kind == "dict" || kind == "list") {
    if (trimmed.empty()) return std::string(kind == "dict" ? "{}" : "[]");
    return normalizePayload(value);
  }
  return json::Quote(value);
}

}  // namespace tulvar::controller
