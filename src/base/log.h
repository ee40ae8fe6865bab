// Diagnostic lines on standard error, each prefixed with the local date and time.
#pragma once

#include <string_view>

namespace tulvar::log {

// Writes "YYYY/MM/DD hh:mm:ss " + line + "\n" to standard error as one write.
void Line(std::string_view line);

}  // namespace tulvar::log
