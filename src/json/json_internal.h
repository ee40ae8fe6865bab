// Pieces of the writer that the files of src/json share; nothing outside uses them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tulvar::json::internal {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// s as a string literal with the project's escapes.
void AppendEscaped(std::string& out, std::string_view s);

// The shortest form of a double, as Writer::Number writes it; fails for NaN and infinities.
Error AppendNumber(std::string& out, double d);

}  // namespace tulvar::json::internal
