// Checks on an EndPoint's answer: reading a row, naming it, evaluating it, counting it.
#include "controller/checks.h"

// PCRE2 needs its code unit width chosen before its header is included; 8 makes patterns and
// subjects plain byte strings, read here as UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <cmath>
#include <tuple>

#include "base/ascii.h"
#include "controller/transform.h"
#include "json/codec.h"
#include "utils/read_json.h"
#include "utils/strings.h"

namespace tulvar::controller {

namespace {

// Actual values longer than this are cut in results (a body may run to megabytes).
constexpr size_t kMaxActualRunes = 200;
// Bounds on one regular expression match, so that a pathological pattern on a large
// body fails its check instead of holding the run.
constexpr uint32_t kMatchLimit = 10'000'000;
// Caps how deep one match may backtrack; hitting this or kMatchLimit makes pcre2_match return an
// error, which Evaluate reports as the expression having given up rather than as a mismatch.
constexpr uint32_t kDepthLimit = 100'000;

// unknown marks a row whose target text matched none of the five keys; such a row is kept, named
// and always fails with the reason.
enum class target { status, header, json, body, time, unknown };
// Mirrors kOps one for one; unknown has no row there, since findOp returns nullptr for a key it
// does not know.
enum class op {
  eq, neq, gt, gte, lt, lte, contains, notContains, matches, exists, notExists, isEmpty, isJson, in,
  lengthEq, lengthGt, lengthLt, unknown
};

// One table row ties the key stored in a check row to its code and to the symbol shown in the
// check's readable name.
struct opInfo {
  const char* key;
  op code;
  const char* symbol;  // in the check's name
  bool unary;          // takes no expected value
};

// Searched in order by findOp with exact matching, so "EQ" or " eq" is an unknown operator.
constexpr opInfo kOps[] = {
    {"eq", op::eq, "==", false},
    {"neq", op::neq, "!=", false},
    {"gt", op::gt, ">", false},
    {"gte", op::gte, ">=", false},
    {"lt", op::lt, "<", false},
    {"lte", op::lte, "<=", false},
    {"contains", op::contains, "contains", false},
    {"notContains", op::notContains, "not contains", false},
    {"matches", op::matches, "matches", false},
    {"exists", op::exists, "exists", true},
    {"notExists", op::notExists, "not exists", true},
    {"isEmpty", op::isEmpty, "is empty", true},
    {"isJson", op::isJson, "is JSON", true},
    {"in", op::in, "in", false},
    {"lengthEq", op::lengthEq, "length ==", false},
    {"lengthGt", op::lengthGt, "length >", false},
    {"lengthLt", op::lengthLt, "length <", false},
};

const opInfo* findOp(std::string_view key) {
  for (const opInfo& info : kOps) {
    if (key == info.key) return &info;
  }
  return nullptr;
}

// Exact, case-sensitive match; any other text, an empty one included, gives unknown.
target findTarget(std::string_view key) {
  if (key == "status") return target::status;
  if (key == "header") return target::header;
  if (key == "json") return target::json;
  if (key == "body") return target::body;
  if (key == "time") return target::time;
  return target::unknown;
}

// A number written in decimal (an optional sign, digits, a fraction, an exponent),
// white space around it allowed; not "inf", "nan" or hexadecimal.
std::optional<double> asNumber(std::string_view text) {
  text = utils::TrimSpace(text);
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  // The sign is taken off before from_chars, which refuses a leading '+', and put back on return
  // for '-'.
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  // Demanding a digit or '.' first rules out words such as "inf" and "nan" that from_chars would
  // read; "-.5" becomes ".5" here and -0.5 on return.
  if (digits.empty() || !((digits[0] >= '0' && digits[0] <= '9') || digits[0] == '.')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up, so "12abc" or "1 2" is not a number; a value too large gives
  // an error code and is refused as well.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return text[0] == '-' ? -value : value;
}

// -1, 0 or 1: as numbers when both sides are numbers, else as text (byte order).
int compare(std::string_view actual, std::string_view expected, const std::optional<double>& expectedNumber) {
  // Numeric order only when both sides read as numbers: actual "10" against expected "9" gives 1,
  // while byte order would give -1; actual "abc" against "9" falls back to byte order.
  if (expectedNumber) {
    if (std::optional<double> a = asNumber(actual)) return *a < *expectedNumber ? -1 : *a > *expectedNumber ? 1 : 0;
  }
  int c = actual.compare(expected);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Counts characters, not bytes, relying on DecodeRune to move i past one character on each call;
// "héllo" is six bytes and five characters.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    utils::DecodeRune(s, i);
    ++n;
  }
  return n;
}

// The text as a result shows it: at most kMaxActualRunes characters, then "…".
std::string shown(std::string_view s) {
  size_t i = 0;
  // Stops after 200 characters; if that reaches the end the text comes back whole, so a
  // 200-character value keeps no ellipsis and a 201-character one is cut to 200 plus "…".
  for (size_t n = 0; n < kMaxActualRunes && i < s.size(); ++n) utils::DecodeRune(s, i);
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "\u2026";
}

// A failure with no actual value, for rows that cannot be evaluated or whose target is missing.
CheckResult failure(std::string message) { return {false, "", std::move(message)}; }

// Actual is stored already shortened, and the message ends with the same shortened text.
CheckResult failureWith(std::string_view actual, const std::string& expectation) {
  std::string a = shown(actual);
  std::string message = "expected " + expectation + ", got " + a;
  return {false, std::move(a), std::move(message)};
}

// A JSON path as the Transform node reads it, checked strictly (the Transform node
// skips the parts it cannot read; a check must say so instead). A leading "$" stands
// for the whole body. Returns the path without the "$", or why it is broken.
Result<std::string> checkedPath(std::string_view written) {
  // Walks the path once, tracking whether a key must follow a dot; "a..b" fails at its second dot,
  // "a[x]" at its index, "a]b" at the stray bracket.
  std::string_view path = utils::TrimSpace(written);
  if (!path.empty() && path[0] == '$') path.remove_prefix(1);
  auto broken = [&](const char* why) {
    return Fail("invalid JSON path \"" + std::string(written) + "\": " + why);
  };
  bool stepDue = false;  // after a ".", a key must follow
  for (size_t i = 0; i < path.size();) {
    char c = path[i];
    if (c == '.') {
      if (stepDue || (i > 0 && path[i - 1] == '.')) return broken("empty step");
      stepDue = true;
      ++i;
    } else if (c == '[') {
      // A bracket straight after a dot, as in "a.[0]", is an empty step, while "a[0]" and "[0]"
      // pass.
      if (stepDue) return broken("empty step");
      size_t close = path.find(']', i);
      if (close == std::string_view::npos) return broken("unclosed [");
      // The text between the brackets must be accepted by ParseInt64; the search takes the first
      // ']', so brackets cannot nest.
      if (!utils::ParseInt64(path.substr(i + 1, close - i - 1))) return broken("index must be a whole number");
      i = close + 1;
    } else if (c == ']') {
      return broken("unexpected ]");
    } else {
      // Any other character belongs to a key and settles the pending step.
      stepDue = false;
      ++i;
    }
  }
  // A lone "." (written "$.", the whole body) passes, but a dot after a key, as in "a.", does not.
  if (stepDue && path.size() > 1) return broken("empty step");
  // The path keeps its leading dot when written, e.g. "$.a[0]" yields ".a[0]", the form later
  // given to parseInputPath.
  return std::string(path);
}

// "$" and the path, with the "." a path of the Transform node may leave out.
std::string pathName(std::string_view written) {
  // Builds a name only, without checking: "order.id" gives "$.order.id", "[0]" gives "$[0]", "" or
  // "$" gives "$".
  std::string_view path = utils::TrimSpace(written);
  if (!path.empty() && path[0] == '$') path.remove_prefix(1);
  if (path.empty() || path == ".") return "$";
  if (path[0] == '.' || path[0] == '[') return "$" + std::string(path);
  return "$." + std::string(path);
}

// Deleters so that unique_ptr frees each PCRE2 object with its own free function.
struct codeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct contextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct dataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// A negative return, for an unknown code or a message too long for the buffer, falls back to
// "error " and the number.
std::string pcreMessage(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buffer), n);
}

}  // namespace

// Everything the constructor works out from one row, held behind p_ so that checks.h needs no
// PCRE2 types.
struct Check::prepared {
  target what = target::unknown;
  const opInfo* how = nullptr;
  std::string label;    // what the name calls the target: "status", "header X", "$.a"
  std::string subject;  // the header name, or the path without "$"
  std::string expected;
  std::optional<double> expectedNumber;
  std::vector<std::string> choices;  // for "in"
  // Parallel to choices: each item's number, or nothing, so Evaluate never parses a choice again.
  std::vector<std::optional<double>> choiceNumbers;
  std::optional<int64_t> length;  // for the length operators
  ParsedInputPath path;
  // Set only for a matches row whose expression compiled.
  std::unique_ptr<pcre2_code, codeFree> pattern;
  // Stays null if the context could not be made; pcre2_match then runs with its default limits.
  std::unique_ptr<pcre2_match_context, contextFree> limits;
  std::string broken;  // why the row cannot be evaluated; empty when it can
};

// Defined here, where prepared is complete, as unique_ptr to an incomplete type requires; a
// moved-from Check has a null p_ and must not be evaluated.
Check::~Check() = default;
Check::Check(Check&&) noexcept = default;
Check& Check::operator=(Check&&) noexcept = default;

// Builds the name first, for every row, so even a broken row shows a readable name; then checks
// target, operator and expected value, recording the first reason the row cannot be evaluated.
Check::Check(const models::Check& row) : p_(std::make_unique<prepared>()) {
  prepared& p = *p_;
  p.what = findTarget(row.Target);
  p.how = findOp(row.Op);
  p.expected = row.Value;

  std::string subject;
  switch (p.what) {
    case target::status: subject = "status"; break;
    case target::header: subject = "header " + row.Name; break;
    case target::json: subject = pathName(row.Name); break;
    case target::body: subject = "body"; break;
    case target::time: subject = "time"; break;
    case target::unknown: subject = row.Target; break;
  }
  p.label = subject;
  // Target "status", op "eq", value "200" gives "status == 200"; an unknown op keeps its key and
  // value, "status approx 5"; a unary op drops the value, "body exists".
  name_ = subject + " " + (p.how ? p.how->symbol : row.Op);
  if (!p.how || !p.how->unary) name_ += " " + row.Value;

  if (p.what == target::unknown) {
    p.broken = "unknown target \"" + row.Target + "\"";
    return;
  }
  if (!p.how) {
    p.broken = "unknown operator \"" + row.Op + "\"";
    return;
  }
  if (p.what == target::header) {
    p.subject = std::string(utils::TrimSpace(row.Name));
    if (p.subject.empty()) p.broken = "no header name";
  }
  if (p.what == target::json) {
    Result<std::string> path = checkedPath(row.Name);
    if (!path) {
      p.broken = path.error().message();
      return;
    }
    p.subject = *path;
    p.path = parseInputPath(p.subject);
  }
  // Worked out for every operator; the comparison operators use it to choose numeric order.
  p.expectedNumber = asNumber(row.Value);
  switch (p.how->code) {
    // Splits on each comma and trims each item: "200, 201,204" gives three choices; an empty value
    // or a trailing comma adds an empty choice, which only empty text equals.
    case op::in: {
      std::string_view rest = row.Value;
      while (true) {
        size_t comma = rest.find(',');
        std::string_view item = utils::TrimSpace(rest.substr(0, comma));
        p.choices.emplace_back(item);
        p.choiceNumbers.push_back(asNumber(item));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      break;
    }
    case op::lengthEq:
    case op::lengthGt:
    case op::lengthLt:
      // Blanks around the number are allowed; a value ParseInt64 refuses marks the row broken,
      // quoting that value.
      p.length = utils::ParseInt64(utils::TrimSpace(row.Value));
      if (!p.length) p.broken = "expected length must be a whole number, got \"" + row.Value + "\"";
      break;
    case op::matches: {
      int code = 0;
      PCRE2_SIZE offset = 0;
      // UTF mode that still reads bodies holding bytes that are not UTF-8.
      pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(row.Value.data()), row.Value.size(),
                                           PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
      if (compiled == nullptr) {
        p.broken = "invalid regular expression \"" + row.Value + "\": " + pcreMessage(code) + " at offset " +
                   std::to_string(offset);
        break;
      }
      p.pattern.reset(compiled);
      pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // where the JIT is missing, the interpreter runs
      p.limits.reset(pcre2_match_context_create(nullptr));
      // Limits are set only when the context exists.
      if (p.limits) {
        pcre2_set_match_limit(p.limits.get(), kMatchLimit);
        pcre2_set_depth_limit(p.limits.get(), kDepthLimit);
      }
      break;
    }
    default:
      break;
  }
}

// Broken rows ask for neither, so a list whose header rows are all broken never makes the call
// collect headers.
bool Check::NeedsHeaders() const { return p_->what == target::header && p_->broken.empty(); }
bool Check::NeedsJson() const { return p_->what == target::json && p_->broken.empty(); }

// Broken rows fail at once; otherwise the target becomes text (and, for json, also the value), the
// unary operators are decided, and every other operator then needs the target present.
CheckResult Check::Evaluate(const Answer& answer, const json::Value* body) const {
  const prepared& p = *p_;
  if (!p.broken.empty()) return failure(p.broken);

  // The text the check looks at, and for JSON the value it came from.
  std::string owned;
  std::string_view text;
  bool present = true;
  const json::Value* value = nullptr;
  switch (p.what) {
    case target::status:
      // Status and time become decimal text, 200 as "200", so compare reads them as numbers
      // whenever the expected value is one.
      owned = std::to_string(answer.Status);
      text = owned;
      break;
    case target::time:
      owned = std::to_string(answer.Millis);
      text = owned;
      break;
    case target::body:
      text = answer.Body;
      // An empty body counts as absent: exists fails, isEmpty and notExists pass, and the
      // comparing operators report "body not found".
      present = !answer.Body.empty();
      break;
    case target::header: {
      // Names match ignoring ASCII case; with Headers null the header is absent. Two "Set-Cookie"
      // fields "a" and "b" read as "a, b".
      present = false;
      if (answer.Headers != nullptr) {
        // Repeated fields read as one, their values joined as HTTP joins them.
        for (const auto& [key, v] : *answer.Headers) {
          if (!EqualFoldAscii(key, p.subject)) continue;
          if (present) owned += ", ";
          owned += v;
          present = true;
        }
      }
      text = owned;
      break;
    }
    case target::json: {
      // Without a parsed body every json row fails, exists and notExists included.
      if (body == nullptr) return failure("body is not JSON");
      value = findByPath(*body, p.path);
      present = value != nullptr;
      if (present) {
        // A JSON string is looked at by its content without quotes, any other value by the text
        // json::Write gives; if writing fails the text is empty.
        if (value->is_string()) {
          text = value->get_ref<const std::string&>();
        } else {
          Result<std::string> written = json::Write(*value);
          owned = written ? std::move(*written) : std::string();
          text = owned;
        }
      }
      break;
    }
    case target::unknown:
      return failure(p.broken);
  }

  const op code = p.how->code;
  // Present is all exists needs; the value is not looked at.
  if (code == op::exists) {
    if (present) return {true, "", ""};
    return failure(p.label + " not found");
  }
  if (code == op::notExists) return present ? failureWith(text, "nothing") : CheckResult{true, "", ""};
  // Arrays and objects are empty by element count, anything else by its text; an absent target
  // counts as empty and passes.
  if (code == op::isEmpty) {
    bool empty = true;
    if (present && value != nullptr && (value->is_array() || value->is_object())) {
      empty = value->empty();
    } else if (present) {
      empty = text.empty();
    }
    return empty ? CheckResult{true, "", ""} : failureWith(text, "empty");
  }
  // Every remaining operator needs something to look at.
  if (!present) return failure(p.label + " not found");

  // The expectation text only appears in the failure message, after "expected".
  auto verdict = [&](bool passed, const std::string& expectation) {
    return passed ? CheckResult{true, "", ""} : failureWith(text, expectation);
  };
  switch (code) {
    // Expected "200" passes a status of 200, and so does "2e2", since both read as numbers.
    case op::eq: return verdict(compare(text, p.expected, p.expectedNumber) == 0, p.expected);
    case op::neq: return verdict(compare(text, p.expected, p.expectedNumber) != 0, "not " + p.expected);
    case op::gt: return verdict(compare(text, p.expected, p.expectedNumber) > 0, "> " + p.expected);
    case op::gte: return verdict(compare(text, p.expected, p.expectedNumber) >= 0, ">= " + p.expected);
    case op::lt: return verdict(compare(text, p.expected, p.expectedNumber) < 0, "< " + p.expected);
    case op::lte: return verdict(compare(text, p.expected, p.expectedNumber) <= 0, "<= " + p.expected);
    // A plain byte substring search, case-sensitive and never numeric: "200" contains "20".
    case op::contains: return verdict(text.find(p.expected) != std::string_view::npos, "to contain " + p.expected);
    case op::notContains:
      return verdict(text.find(p.expected) == std::string_view::npos, "not to contain " + p.expected);
    case op::isJson: {
      // A JSON target that is not a string already counts as JSON; a string target or any other
      // text passes only when ParseTrimmedJSON accepts it.
      const bool isJson = (value != nullptr && !value->is_string()) || utils::ParseTrimmedJSON(text).has_value();
      return verdict(isJson, "JSON");
    }
    case op::in: {
      bool found = false;
      // Each choice is compared as eq compares, so a status of 200 is in "200.0, 404".
      for (size_t i = 0; i < p.choices.size() && !found; ++i) found = compare(text, p.choices[i], p.choiceNumbers[i]) == 0;
      return verdict(found, "one of " + p.expected);
    }
    case op::matches: {
      // One offset pair is enough since only pass or fail is wanted; a return of zero, a vector
      // too small, still counts as a match.
      std::unique_ptr<pcre2_match_data, dataFree> data(pcre2_match_data_create(1, nullptr));
      if (!data) return failure("out of memory");
      int rc = pcre2_match(p.pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                           p.limits.get());
      // The JIT ran out of stack: retry once with the interpreter, which the match and depth
      // limits still bound.
      if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        rc = pcre2_match(p.pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_JIT,
                         data.get(), p.limits.get());
      }
      if (rc >= 0) return {true, "", ""};
      if (rc == PCRE2_ERROR_NOMATCH) return failureWith(text, "to match " + p.expected);
      // Any other error, such as a hit match or depth limit, fails with the shortened text and
      // PCRE2's reason.
      return {false, shown(text), "regular expression \"" + p.expected + "\" gave up: " + pcreMessage(rc)};
    }
    case op::lengthEq:
    case op::lengthGt:
    case op::lengthLt: {
      // Arrays and objects count elements, anything else the characters of its text: status 404
      // has length 3, json [1,2] length 2, "héllo" length 5.
      const int64_t length = value != nullptr && (value->is_array() || value->is_object())
                                 ? static_cast<int64_t>(value->size())
                                 : static_cast<int64_t>(runeCount(text));
      const bool passed = code == op::lengthEq ? length == *p.length
                          : code == op::lengthGt ? length > *p.length
                                                 : length < *p.length;
      if (passed) return {true, "", ""};
      // Gives "expected length > 3, got 2" for lengthGt, and "expected length 3, got 5" for
      // lengthEq.
      const char* how = code == op::lengthEq ? "" : code == op::lengthGt ? "> " : "< ";
      std::string actual = std::to_string(length);
      return {false, actual, "expected length " + std::string(how) + std::to_string(*p.length) + ", got " + actual};
    }
    default:
      return failure(p.broken);
  }
}

// Disabled rows are dropped, so indices here count enabled rows only, the same indices
// CheckTallies' Counts use.
CheckList::CheckList(const std::vector<models::Check>& rows) {
  for (const models::Check& row : rows) {
    if (!row.Enabled) continue;
    checks_.emplace_back(row);
    needsHeaders_ = needsHeaders_ || checks_.back().NeedsHeaders();
    needsJson_ = needsJson_ || checks_.back().NeedsJson();
  }
}

std::vector<CheckResult> CheckList::Evaluate(const Answer& answer) const {
  std::optional<json::Value> body;
  // Parsed once for all rows and only when some valid json row exists; a body that does not parse
  // leaves body empty, and json rows fail with "body is not JSON".
  if (needsJson_) body = utils::ParseTrimmedJSON(answer.Body);
  std::vector<CheckResult> results;
  results.reserve(checks_.size());
  for (const Check& check : checks_) results.push_back(check.Evaluate(answer, body ? &*body : nullptr));
  return results;
}

bool HasEnabledChecks(const std::vector<models::Check>& rows) {
  for (const models::Check& row : rows) {
    if (row.Enabled) return true;
  }
  return false;
}

// Counts are atomic; only failures take the mutex, and only the first one keeps its actual value
// and message, later ones just count.
void CheckCount::Add(const CheckResult& result) {
  if (result.Passed) {
    passed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  failed_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  if (first_) return;
  first_ = true;
  actual_ = result.Actual;
  message_ = result.Message;
}

// Copies under the lock, so a concurrent first failure is seen whole or not at all.
std::optional<std::pair<std::string, std::string>> CheckCount::FirstFailure() const {
  std::lock_guard lock(mu_);
  if (!first_) return std::nullopt;
  return std::pair{actual_, message_};
}

// Keyed by node ID and loop; rows are read only when the place is made. A shared lock serves the
// common hit, and the exclusive lock searches again because another thread may add the same place
// between the two.
CheckTallies::Place* CheckTallies::For(const models::Nodes& node, std::string_view loop,
                                       const std::vector<models::Check>& rows) {
  if (!HasEnabledChecks(rows)) return nullptr;
  auto same = [&](const std::unique_ptr<Place>& place) { return place->Node == node.ID && place->Loop == loop; };
  {
    std::shared_lock lock(mu_);
    for (const auto& place : places_) {
      if (same(place)) return place.get();
    }
  }
  std::unique_lock lock(mu_);
  for (const auto& place : places_) {
    if (same(place)) return place.get();
  }
  auto place = std::make_unique<Place>();
  place->Node = node.ID;
  place->NodeName = node.Name;
  place->Loop = std::string(loop);
  place->Checks = CheckList(rows);
  place->Counts = std::make_unique<CheckCount[]>(place->Checks.Size());
  // Places are never removed and sit behind unique_ptr, so the returned pointer stays valid as the
  // vector grows.
  places_.push_back(std::move(place));
  return places_.back().get();
}

// Takes no lock, since the row's count and the run totals are atomic; i must be below
// place.Checks.Size().
void CheckTallies::Record(Place& place, size_t i, const CheckResult& result) {
  place.Counts[i].Add(result);
  (result.Passed ? passed_ : failed_).fetch_add(1, std::memory_order_relaxed);
}

// True once any place was made, even before any result was recorded.
bool CheckTallies::Any() const {
  std::shared_lock lock(mu_);
  return !places_.empty();
}

// Counts go out as doubles, the number type the JSON values take here.
json::Value CheckTallies::Json() const {
  json::Value list = json::Value::array();
  ForEach([&](const Place& place) {
    for (size_t i = 0; i < place.Checks.Size(); ++i) {
      const CheckCount& count = place.Counts[i];
      json::Value entry = {{"node", place.Node},
                           {"nodeName", place.NodeName},
                           {"loop", place.Loop},
                           {"name", place.Checks[i].Name()},
                           {"passed", static_cast<double>(count.Passed())},
                           {"failed", static_cast<double>(count.Failed())}};
      if (auto first = count.FirstFailure()) {
        entry["firstFailure"] = {{"actual", first->first}, {"message", first->second}};
      }
      list.push_back(std::move(entry));
    }
  });
  return list;
}

json::Value OutcomeJson(const CheckTallies::Place& place, size_t i) {
  const CheckCount& count = place.Counts[i];
  // passed is true only when row i never failed in this place, so one failure among many passes
  // shows the row as failed.
  json::Value outcome = {{"name", place.Checks[i].Name()}, {"passed", count.Failed() == 0}};
  if (auto first = count.FirstFailure()) {
    outcome["actual"] = first->first;
    outcome["message"] = first->second;
  }
  return outcome;
}

}  // namespace tulvar::controller
