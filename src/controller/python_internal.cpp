// Python nodes: one child process of the configured interpreter per execution (forked
// from a warm server when one can serve it, python_server.h), run through the process
// runner with the payload on standard input.
#include "controller/python_internal.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "configuration/configuration.h"
#include "controller/python_server.h"
#include "json/json.h"
#include "utils/fs.h"
#include "utils/node_typed.h"
#include "utils/process.h"
#include "utils/strings.h"

namespace tulvar::controller {

namespace {

using utils::UniqueFd;

Error runFailure(const std::string& cause, const std::string& stderrText) {
  // The child's standard error is put in parentheses after the cause; when it is empty, they stay
  // empty.
  return Fail("error ejecutando python: " + cause + " (" + stderrText + ")");
}

// Simple lower-case mapping for the Latin, Greek and Cyrillic letters, enough for
// "SÍ" to read as "sí"; other characters are kept.
char32_t lowerRune(char32_t c) {
  // ASCII and Latin-1 capitals, except the multiplication sign, move up by 32. In the Latin
  // Extended-A runs U+0100–0137 and U+014A–0177 the capital is the even code point, while in
  // U+0139–0148 and U+0179–017E it is the odd one. For example, U+0100 becomes U+0101 and U+0139
  // becomes U+013A. Cyrillic U+0400–040F moves up by 80, and U+0410–042F by 32.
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
    // A replacement result that used a single byte marks an invalid byte, which is copied as it
    // is. An encoded U+FFFD spans three bytes and goes through lowerRune.
    if (cp == 0xFFFD && i - start == 1) {
      out.push_back(s[start]);  // an invalid byte is kept as it is
    } else {
      utils::AppendRune(out, lowerRune(cp));
    }
  }
  return out;
}

// Whatever the C library's strtod accepts in the "C" locale (decimal, exponent,
// hexadecimal, inf, nan), with nothing around it; overflow is refused, underflow
// reads as the nearest tiny value.
bool isFloat64(std::string_view v) {
  // Leading whitespace is refused because strtod would skip it; trailing text, including spaces,
  // fails the end check below.
  if (v.empty() || utils::IsSpace(static_cast<unsigned char>(v[0]))) return false;
  // The C locale is made once, so '.' is the decimal point whatever the process locale is. If it
  // cannot be made, plain strtod under the current locale is used.
  static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string text(v);
  char* end = nullptr;
  // errno is reset so that an ERANGE can come only from this call.
  errno = 0;
  double d = cLocale != static_cast<locale_t>(0) ? ::strtod_l(text.c_str(), &end, cLocale)
                                                  : std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  // Only ERANGE with an infinite result is refused. The text "inf" itself yields infinity without
  // ERANGE and is accepted.
  return !(errno == ERANGE && std::isinf(d));
}

// Go-style cleaning: the shortest equivalent path by purely lexical processing.
std::string cleanPath(std::string_view p) {
  // Examples: "a/b/../c/./" becomes "a/c", "/../x" becomes "/x", "../a" stays "../a", and ""
  // becomes ".".
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound `<=` lets the segment after the last slash be read; i then reaches size + 1 and the
  // loop ends.
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // ".." cancels the previous real segment. At the root it is dropped, and in a relative path
      // with nothing to cancel it is kept.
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
    // path_ is set only after a successful create, so the file is removed only when one was made.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // "writepy_" + random + ".py" in the temporary folder, created exclusively, 0600.
  Error create(UniqueFd& fd) {
    const char* env = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and non-empty, otherwise /tmp; trailing slashes are trimmed,
    // but a lone "/" is kept.
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string tmpl = dir + "/writepy_XXXXXX.py";
    // The 3 is the length of the ".py" suffix that follows the X's. O_CLOEXEC keeps the descriptor
    // out of the Python child.
    int raw = ::mkostemps(tmpl.data(), 3, O_CLOEXEC);
    if (raw < 0) return Fail("open " + dir + "/writepy_*.py: " + utils::ErrnoText(errno));
    fd = UniqueFd(raw);
    path_ = tmpl;
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// The file is always appended below the folder, even when absolute: ("/srv", "/a.py") gives
// "/srv/a.py", and ("scripts/", "../x.py") gives "x.py".
std::string joinPath(std::string_view folder, std::string_view file) {
  if (folder.empty() && file.empty()) return "";
  if (folder.empty()) return cleanPath(file);
  if (file.empty()) return cleanPath(folder);
  std::string joined(folder);
  joined.push_back('/');
  joined.append(file);
  return cleanPath(joined);
}

std::string normalizePayload(std::string_view payload) {
  Result<std::string> normal = json::Normalize(payload);
  // Input that json::Normalize refuses passes through as given.
  return normal ? std::move(normal).value() : std::string(payload);
}

NodeOutput RunPython(const std::string& scriptPath, const std::string& payload) {
  RunContext ctx;
  return RunPython(ctx, scriptPath, payload);
}

NodeOutput RunPython(RunContext& ctx, const std::string& scriptPath, const std::string& payload) {
  std::string input = normalizePayload(payload);
  const configuration::ConfigPython& py = ctx.Settings().ConfigPython;

  // The interpreter is looked up on every run, so a change to the setting takes effect on the next
  // execution.
  Result<std::string> program = utils::LookPath(py.PathInterpret);
  if (!program) return {"", runFailure(program.error().message(), "")};

  const PythonCommand command{*program, py.PathInterpret, py.PyRunner, scriptPath, py.FunctionExecute};
  utils::ProcessResult child;
  Error failed = utils::RunChild([&command](int in, int out, int err) { return StartPythonChild(command, in, out, err); },
                                 std::move(input), child, &ctx.CancelFlag());
  // The checks run in order: cancellation first, then a runner failure, then a non-empty Ending
  // from the child. Only after all three is standard output returned as it is.
  if (child.Cancelled) return {"", Fail(kCancelledText)};
  if (failed) return {"", runFailure(failed.message(), child.Stderr)};
  if (!child.Ending.empty()) return {"", runFailure(child.Ending, child.Stderr)};
  return {std::move(child.Stdout), {}};
}

Result<CalcPyNode> PythonInternal::CreateCalcPy(const models::Nodes& node) const {
  Result<models::CalcPyConfiguration> config = utils::GetNodeTyped<models::CalcPyConfiguration>(node);
  if (!config) return config.error();
  CalcPyNode typed;
  // The base node part and the config part are assigned separately into the combined type.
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
  // A missing folder map and an unknown Target give the same error; otherwise File is joined to
  // the folder found for Target.
  if (!folders) return {"", Fail("error de proceso")};
  auto folder = folders->find(typed->Target);
  if (folder == folders->end()) return {"", Fail("error de proceso")};
  return RunPython(ctx, joinPath(folder->second, typed->File), input);
}

NodeOutput PythonInternal::ExecuteNodeWritePy(RunContext& ctx, const models::Builder& /*doc*/,
                                              const std::string& input, const models::Nodes& node) const {
  Result<WritePyNode> typed = CreateWritePy(node);
  if (!typed) return {"", typed.error()};
  // The script text is built before the temporary file, so a bad expose fails without touching the
  // disk.
  Result<std::string> script = BuildWritePyScript(typed->Code, typed->Exposes);
  if (!script) return {"", script.error()};

  TempScript temp;
  UniqueFd fd;
  if (Error e = temp.create(fd)) return {"", e};
  if (int err = utils::WriteAll(fd.get(), *script)) {
    return {"", Fail("write " + temp.path() + ": " + utils::ErrnoText(err))};
  }
  // The descriptor is closed before the child runs. The file itself is removed when `temp` goes
  // out of scope, after RunPython returns.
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
    // The search resumes after each inserted literal, so one expose never rescans its own output.
    // Example: "x=@expose.n" with n an int "5" becomes "x=5".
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
  // The type is trimmed and lower-cased, so " INT " counts as int. Int and float values are
  // checked and returned untrimmed; only blank values get the defaults.
  const std::string kind = toLower(utils::TrimSpace(type));
  const std::string_view trimmed = utils::TrimSpace(value);
  if (kind == "int") {
    if (trimmed.empty()) return std::string("0");
    if (!utils::ParseInt64(value)) return Fail("valor '" + std::string(value) + "' no es int");
    return std::string(value);
  }
  if (kind == "float") {
    if (trimmed.empty()) return std::string("0.0");
    if (!isFloat64(value)) return Fail("valor '" + std::string(value) + "' no es float");
    return std::string(value);
  }
  if (kind == "bool") {
    const std::string word = toLower(trimmed);
    // Any other word, including an empty one, gives False.
    bool yes = word == "true" || word == "1" || word == "s\xc3\xad" || word == "si" || word == "yes";
    return std::string(yes ? "True" : "False");
  }
  if (kind == "dict" || kind == "list") {
    if (trimmed.empty()) return std::string(kind == "dict" ? "{}" : "[]");
    // Dict and list values are normalized JSON, or the raw text when it is not JSON.
    return normalizePayload(value);
  }
  // Any other type becomes a quoted JSON string, placed in the script as a string literal.
  return json::Quote(value);
}

}  // namespace tulvar::controller
