// Small text helpers shared by the executors.
#pragma once

#include <string>
#include <string_view>

namespace tulvar::utils {

// Removes leading and trailing Unicode white space (UTF-8).
std::string_view TrimSpace(std::string_view s);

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
