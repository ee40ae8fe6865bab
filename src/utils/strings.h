// Small text helpers shared by the executors.
#pragma once

#include <string>
#include <string_view>

namespace tulvar::utils {

// Removes leading and trailing Unicode white space (UTF-8).
std::string_view TrimSpace(std::string_view s);

// Replaces every occurrence of `from` (not empty) by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace tulvar::utils
