// Variables in request texts: "{{NAME}}" (white space allowed inside the braces)
// stands for the value of a defined variable or of a built-in. Anything else between
// double braces is left exactly as written.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tulvar::utils {

struct Variable {
  std::string Value;
  bool Sensitive = false;  // never written, logged or shown: "***" where a request is described
};
using Variables = std::map<std::string, Variable, std::less<>>;

// What a sensitive value turns into wherever Tulvar describes a request.
inline constexpr const char* kHiddenValue = "***";

// The built-ins, each worked out at most once per Expander (one request):
//   $timestamp     Unix time in whole seconds          1766000000
//   $timestampMs   Unix time in milliseconds           1766000000123
//   $isoTimestamp  UTC, milliseconds, RFC 3339         2026-12-17T19:33:20.123Z
//   $guid          a random version-4 UUID             0f8fad5b-d9cb-469f-a165-70867728950e
//   $randomInt     a random integer from 0 to 1000     417
bool IsBuiltin(std::string_view name);

// One name between double braces, as written in a text.
struct Reference {
  std::string Name;
  size_t Begin = 0;  // of "{{"
  size_t End = 0;    // just past "}}"
};
// Every reference in the text, in order. A name is made of letters, digits, "_",
// "-" and "."; a built-in's starts with "$".
std::vector<Reference> FindReferences(std::string_view text);

// Replaces references for one request: defined names by their values, built-ins by
// values worked out once. It remembers the undefined names it met and the sensitive
// values it put in, so what is written about the request can hide them.
class Expander {
 public:
  // Keeps a reference to vars, which must outlive it (so no temporary).
  explicit Expander(const Variables& vars) : vars_(vars) {}
  explicit Expander(Variables&&) = delete;

  std::string Expand(std::string_view text);
  void ExpandInPlace(std::string& text);

  // Names met but not defined, sorted, each once.
  const std::vector<std::string>& Undefined() const { return undefined_; }
  // The sensitive values put into the request.
  const std::vector<std::string>& SensitiveValues() const { return sensitive_; }

 private:
  const std::string& builtin(std::string_view name);

  const Variables& vars_;
  std::optional<std::chrono::system_clock::time_point> now_;
  std::map<std::string, std::string, std::less<>> builtins_;
  std::vector<std::string> undefined_;
  std::vector<std::string> sensitive_;
};

// The text with every occurrence of each secret replaced by "***", the longest secrets first so one that holds another is hidden whole.
std::string HideSecrets(std::string text, const std::vector<std::string>& secrets);

// The values of the sensitive variables of the set.
std::vector<std::string> SensitiveValues(const Variables& vars);

// Reads an env file as dotenv files are written: NAME=VALUE lines, "#" comments and
// blank lines, an optional "export " before the name, values optionally in single
// quotes (taken literally) or double quotes (\n, \t, \" and \\ understood); an
// unquoted value ends at " #". Errors name the line, never its content.
Result<Variables> ParseEnvFile(std::string_view text, bool sensitive);

// "NAME=VALUE" of a command line.
Result<std::pair<std::string, std::string>> ParseAssignment(std::string_view text);

// A name that a reference can hold.
bool IsVariableName(std::string_view name);

}  // namespace tulvar::utils
