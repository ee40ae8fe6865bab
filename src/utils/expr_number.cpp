// Number texts of the condition language: the 64-bit integers and doubles that literals
// and compared strings are read as, each accepted only as a whole text.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "utils/expr_internal.h"
#include "utils/strings.h"

namespace tulvar::utils::expr_detail {

numberStatus parseInt64(std::string_view s, int64_t& out) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return numberStatus::syntax;
  }
  // Well formed, so a refusal can only be the range.
  const std::optional<int64_t> value = ParseInt64(s);
  if (!value) return numberStatus::range;
  out = *value;
  return numberStatus::ok;
}

namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks a mantissa (digits with at least one of them, an optional point) and
// returns where it ends, or npos. Also reports the position of the first
// non-zero digit relative to the point, in digits, for telling overflow from
// underflow: positive when it stands before the point.
size_t scanMantissa(std::string_view s, bool hex, int64_t& leadingPlace, bool& allZero) {
  size_t i = 0;
  size_t digits = 0;
  int64_t beforePoint = 0;
  int64_t zerosAfterPoint = 0;
  bool point = false;
  allZero = true;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!(hex ? isHexDigit(c) : (c >= '0' && c <= '9'))) break;
    ++digits;
    if (c != '0') {
      allZero = false;
    } else if (allZero) {
      if (point) ++zerosAfterPoint;
      continue;
    }
    if (!point && !allZero) ++beforePoint;
  }
  if (digits == 0) return std::string_view::npos;
  leadingPlace = beforePoint > 0 ? beforePoint : -zerosAfterPoint;
  return i;
}

// Exponent: a marker, an optional sign and at least one decimal digit, to the end.
bool scanExponent(std::string_view s, int64_t& exponent) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  exponent = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Anything this far out is already beyond every double; stop growing.
    if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
  }
  if (negative) exponent = -exponent;
  return true;
}

}  // namespace

// Text to double, accepting the whole text only: an optional sign; a decimal
// number with optional point and exponent; a hexadecimal one ("0x1.8p3", whose
// binary exponent is required); "inf", "infinity" (signed or not) and "nan" in any
// letter case. No blanks around it, no digit separators. A value beyond the
// double range is refused; one too small to hold becomes zero.
numberStatus parseDouble(std::string_view s, double& out) {
  bool negative = false;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (EqualFoldAscii(rest, "inf") || EqualFoldAscii(rest, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return numberStatus::ok;
  }
  if (rest.size() == s.size() && EqualFoldAscii(rest, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return numberStatus::ok;
  }

  const bool hex = rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
  if (hex) rest.remove_prefix(2);
  int64_t leadingPlace = 0;
  bool allZero = true;
  const size_t mantissaEnd = scanMantissa(rest, hex, leadingPlace, allZero);
  if (mantissaEnd == std::string_view::npos) return numberStatus::syntax;
  int64_t exponent = 0;
  if (mantissaEnd < rest.size()) {
    const char marker = rest[mantissaEnd];
    const bool markerOk = hex ? (marker == 'p' || marker == 'P') : (marker == 'e' || marker == 'E');
    if (!markerOk || !scanExponent(rest.substr(mantissaEnd + 1), exponent)) {
      return numberStatus::syntax;
    }
  } else if (hex) {
    return numberStatus::syntax;
  }

  double value = 0;
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    // Out of range is either huge or tiny; the magnitude's sign tells which.
    const int64_t magnitude = hex ? 4 * leadingPlace + exponent : leadingPlace + exponent;
    if (!allZero && magnitude > 0) return numberStatus::range;
    value = 0;
  } else if (ec != std::errc() || end != rest.data() + rest.size()) {
    return numberStatus::syntax;
  }
  out = negative ? -value : value;
  return numberStatus::ok;
}

}  // namespace tulvar::utils::expr_detail
