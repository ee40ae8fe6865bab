// Small text helpers shared by the executors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tulvar::utils {

// The white space that trimming removes: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(char32_t c);

// The same set within ASCII: tab, line feed, vertical tab, form feed, carriage
// return and space. A byte of 0x80 or above is never white space here.
inline bool IsAsciiSpace(char c) {
  return static_cast<unsigned char>(c) < 0x80 && IsSpace(static_cast<unsigned char>(c));
}

// Removes leading and trailing Unicode white space (UTF-8).
std::string_view TrimSpace(std::string_view s);

// An optional sign ("+" or "-") then decimal digits only, within the signed 64-bit
// range; nothing else, not even white space.
std::optional<int64_t> ParseInt64(std::string_view s);

// The C library's text for an errno value ("No such file or directory"), safe to
// call from any thread.
std::string ErrnoText(int err);

// Replaces every occurrence of `from` (not empty) by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// The code point that starts at s[i] (i < s.size()), moving i past it. A byte that
// does not start a valid sequence (overlong forms, surrogates and code points past
// U+10FFFF included) reads as one U+FFFD and moves i by one, as the JSON reader
// replaces bad bytes.
char32_t DecodeRune(std::string_view s, size_t& i);

// Appends the UTF-8 form of a code point.
void AppendRune(std::string& out, char32_t cp);

}  // namespace tulvar::utils
