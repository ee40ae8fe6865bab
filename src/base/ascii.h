// ASCII letter case, for names that are compared without regard to it (JSON keys,
// HTTP header names, file extensions). Bytes outside A-Z and a-z compare as they are.
#pragma once

#include <string_view>

namespace tulvar {

// Whether a and b are equal once the ASCII letters A-Z are read as a-z.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tulvar
