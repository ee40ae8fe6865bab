// Variable references in request texts, the built-ins, hiding secrets in what is
// written about a request, and reading env files.
#include "utils/variables.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "base/ascii.h"
#include "utils/ids.h"
#include "utils/strings.h"

namespace tulvar::utils {

namespace {

// "$" is not a name character, so FindReferences accepts it only at the front of a name.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Seconds and the fraction come from one millisecond count, so 1500 ms since the epoch gives
// seconds 1 and ".500", in UTC fields.
std::string isoTimestamp(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm utc {};
  gmtime_r(&secs, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Uniform over 0..1000: bytes above the largest multiple of 1001 are drawn again.
std::string randomInt() {
  constexpr uint32_t kSpan = 1001;
  // UINT32_MAX % 1001 is 619, so kLimit is 4294966676 = 1001 × 4290676, and each result from 0 to
  // 1000 has exactly 4290676 accepted draws.
  constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kSpan;
  for (;;) {
    uint32_t r = 0;
    // A true result from RandomBytes ends the draw with "0" instead of retrying.
    if (RandomBytes(&r, sizeof r)) return "0";
    if (r < kLimit) return std::to_string(r % kSpan);
  }
}

// Only ASCII white space is removed here, unlike TrimSpace.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsVariableName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), isNameChar);
}

bool IsBuiltin(std::string_view name) {
  return name == "$timestamp" || name == "$timestampMs" || name == "$isoTimestamp" || name == "$guid" ||
         name == "$randomInt";
}

// A reference is "{{", optional spaces or tabs, an optional "$" and name characters, optional
// blanks, then "}}"; Begin is its first "{" and End is one past its last "}", so "a {{ x }} b"
// gives name "x", Begin 2 and End 9.
std::vector<Reference> FindReferences(std::string_view text) {
  std::vector<Reference> out;
  for (size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at + 1)) {
    size_t i = at + 2;
    while (i < text.size() && isBlank(text[i])) ++i;
    const size_t nameBegin = i;
    if (i < text.size() && text[i] == '$') ++i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    const size_t nameEnd = i;
    while (i < text.size() && isBlank(text[i])) ++i;
    // A failed candidate moves the search on by one character only, so in "{{{x}}" the candidate
    // at 0 fails on the third "{" and the one at 1 is found.
    if (i + 1 >= text.size() || text[i] != '}' || text[i + 1] != '}') continue;
    std::string_view name = text.substr(nameBegin, nameEnd - nameBegin);
    if (name.empty() || name == "$") continue;
    out.push_back({std::string(name), at, i + 2});
    at = i + 1;  // past the reference
  }
  return out;
}

// Each builtin is computed once per Expander and cached in builtins_, so every "{{$guid}}" that
// one Expander expands gets the same value.
const std::string& Expander::builtin(std::string_view name) {
  auto it = builtins_.find(name);
  if (it != builtins_.end()) return it->second;
  std::string value;
  if (name == "$guid") {
    value = NewUUID();
  } else if (name == "$randomInt") {
    value = randomInt();
  } else {
    // The three clocks read one instant, so they agree within a request.
    if (!now_) now_ = std::chrono::system_clock::now();
    // With now_ at 5123 ms since the epoch, $timestamp is "5" and $timestampMs is "5123".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_->time_since_epoch()).count();
    if (name == "$timestamp") {
      value = std::to_string(ms / 1000);
    } else if (name == "$timestampMs") {
      value = std::to_string(ms);
    } else {
      value = isoTimestamp(*now_);
    }
  }
  return builtins_.emplace(std::string(name), std::move(value)).first->second;
}

// An undefined reference stays in the output as written, because from is not moved past it, and
// its name is kept in undefined_ sorted and without duplicates; with a = "1" and b undefined,
// "{{a}}-{{b}}" becomes "1-{{b}}".
std::string Expander::Expand(std::string_view text) {
  if (text.find("{{") == std::string_view::npos) return std::string(text);
  std::vector<Reference> refs = FindReferences(text);
  std::string out;
  size_t from = 0;
  for (const Reference& ref : refs) {
    const std::string* value = nullptr;
    if (IsBuiltin(ref.Name)) {
      value = &builtin(ref.Name);
    } else if (auto it = vars_.find(ref.Name); it != vars_.end()) {
      value = &it->second.Value;
      if (it->second.Sensitive && !value->empty() &&
          std::find(sensitive_.begin(), sensitive_.end(), *value) == sensitive_.end()) {
        sensitive_.push_back(*value);
      }
    } else {
      auto pos = std::lower_bound(undefined_.begin(), undefined_.end(), ref.Name);
      if (pos == undefined_.end() || *pos != ref.Name) undefined_.insert(pos, ref.Name);
      continue;
    }
    out.append(text.substr(from, ref.Begin - from));
    out += *value;
    from = ref.End;
  }
  out.append(text.substr(from));
  return out;
}

void Expander::ExpandInPlace(std::string& text) {
  if (text.find("{{") != std::string::npos) text = Expand(text);
}

std::string HideSecrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> all;
  for (const std::string& s : secrets) {
    // An empty secret would match at every position, so it is left out.
    if (!s.empty()) all.push_back(s);
  }
  // Longer secrets go first, so one that contains a shorter one is hidden whole: with "abc" and
  // "abcdef", "abcdef" becomes one marker rather than a marker followed by "def".
  std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : all) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), kHiddenValue);
    }
  }
  return text;
}

std::vector<std::string> SensitiveValues(const Variables& vars) {
  std::vector<std::string> out;
  for (const auto& [name, var] : vars) {
    if (var.Sensitive && !var.Value.empty()) out.push_back(var.Value);
  }
  return out;
}

Result<std::pair<std::string, std::string>> ParseAssignment(std::string_view text) {
  // Only the first "=" splits, and only the name is trimmed, so "A = x=y " gives name "A" and
  // value " x=y ".
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return Fail("expected NAME=VALUE");
  std::string_view name = trimBlanks(text.substr(0, eq));
  if (!IsVariableName(name)) return Fail("expected NAME=VALUE, with a name of letters, digits, \"_\", \"-\" or \".\"");
  return std::pair{std::string(name), std::string(text.substr(eq + 1))};
}

// Lines are numbered from 1 for the error texts, the first bad line fails the whole parse, and a
// name set again on a later line replaces the earlier value.
Result<Variables> ParseEnvFile(std::string_view text, bool sensitive) {
  Variables out;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    // The prefix is dropped only when a space or tab follows it, so "exportX=1" keeps the name
    // "exportX".
    if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") line = trimBlanks(line.substr(7));
    const std::string where = "line " + std::to_string(lineNo);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Fail(where + ": expected NAME=VALUE");
    std::string_view name = trimBlanks(line.substr(0, eq));
    if (!IsVariableName(name)) return Fail(where + ": the name must be letters, digits, \"_\", \"-\" or \".\"");
    std::string_view raw = trimBlanks(line.substr(eq + 1));
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      const char quote = raw.front();
      size_t close = std::string_view::npos;
      for (size_t i = 1; i < raw.size(); ++i) {
        // Inside double quotes a backslash hides the next character from the search for the
        // closing quote, so \" does not end the value; single quotes allow no escapes.
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
          ++i;
          continue;
        }
        if (raw[i] == quote) {
          close = i;
          break;
        }
      }
      if (close == std::string_view::npos) return Fail(where + ": the quoted value has no closing quote");
      std::string_view rest = trimBlanks(raw.substr(close + 1));
      // After the closing quote only blanks or a comment starting with "#" may follow.
      if (!rest.empty() && rest.front() != '#') return Fail(where + ": text after the closing quote");
      std::string_view inner = raw.substr(1, close - 1);
      if (quote == '\'') {
        value = std::string(inner);
      } else {
        for (size_t i = 0; i < inner.size(); ++i) {
          if (inner[i] != '\\' || i + 1 == inner.size()) {
            value += inner[i];
            continue;
          }
          const char e = inner[++i];
          value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
      }
    } else {
      // An unquoted comment must start with " #", so "a # note" gives "a" while "a#b" keeps the
      // "#".
      const size_t hash = raw.find(" #");
      value = std::string(trimBlanks(raw.substr(0, hash)));
    }
    out[std::string(name)] = Variable{std::move(value), sensitive};
  }
  return out;
}

}  // namespace tulvar::utils
