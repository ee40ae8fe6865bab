/*
 * UTF-8 and text helpers. DecodeRune reads one code point, or U+FFFD for a bad byte, and IsSpace
 * on that code point lets TrimSpace strip characters from both ends; the rest encode code points,
 * replace substrings, parse integers strictly and word errno values.
 */
#include "utils/strings.h"

#include <charconv>
#include <cstring>

namespace tulvar::utils {

namespace {

// Length of the white-space character at the front of s, or 0.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  size_t next = 0;
  const char32_t c = DecodeRune(s, next);
  // A bad byte decodes as U+FFFD, which is not white space.
  return IsSpace(c) ? next : 0;
}

// Length of the white-space character that ends s, or 0.
size_t spaceBefore(std::string_view s) {
  // Each character that IsSpace accepts takes at most three UTF-8 bytes, so only tails of 1 to 3
  // bytes are tried, and one counts only when a single white-space character fills it exactly; for
  // text ending in E3 80 80 (U+3000), the 1- and 2-byte tails read as U+FFFD and the 3-byte tail
  // returns 3.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (spaceAt(tail) == n) return n;
  }
  return 0;
}

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  while (size_t n = spaceBefore(s)) s.remove_suffix(n);
  return s;
}

char32_t DecodeRune(std::string_view s, size_t& i) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t lowest = 0;
  // Lead bytes C0, C1 and F5 to FF, and lone continuation bytes, leave len at 0 and so read as
  // U+FFFD.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    lowest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    lowest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    lowest = 0x10000;
  }
  // A sequence cut short by the end of s is refused before any byte past the end is read.
  bool valid = len != 0 && i + len <= s.size();
  for (size_t k = 1; valid && k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    valid = (b & 0xC0) == 0x80;
    cp = (cp << 6) | (b & 0x3F);
  }
  // lowest refuses overlong forms: E0 80 80 assembles to 0, below 0x800, so it reads as one U+FFFD
  // and the next call starts at its second byte.
  valid = valid && cp >= lowest && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  if (!valid) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void AppendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would match at every position without advancing, so the text is returned
  // unchanged.
  if (from.empty()) return std::string(s);
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // Matches never overlap because the scan resumes after each one, so replacing "aa" by "b" in
    // "aaa" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Unsigned, so that a second sign is refused and -2^63 still fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // Only a negative number may reach 2^63; 0 - magnitude wraps in unsigned arithmetic and
    // converts to INT64_MIN, while 2^63 + 1 is refused.
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

namespace {

// strerror_r comes in two forms, chosen by the C library's feature macros.
[[maybe_unused]] const char* strerrorText(char* gnu, const char* /*buf*/) { return gnu; }
// Overload resolution follows strerror_r's return type: the GNU form returns the text itself,
// which need not be buf, and the XSI form returns 0 on success, any other value leading ErrnoText
// to "Unknown error N".
[[maybe_unused]] const char* strerrorText(int xsi, const char* buf) { return xsi == 0 ? buf : nullptr; }

}  // namespace

std::string ErrnoText(int err) {
  char buf[256] = {0};
  const char* text = strerrorText(::strerror_r(err, buf, sizeof buf), buf);
  return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(err);
}

}  // namespace tulvar::utils
