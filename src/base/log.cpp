/*
 * Stamps each diagnostic line with the local date and time and sends it to standard error, adding
 * a newline when the line lacks one.
 */
#include "base/log.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace tulvar::log {

void Line(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out(stamp, n);
  out.append(line);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  // One write keeps lines of concurrent tasks from interleaving.
  size_t done = 0;
  while (done < out.size()) {
    ssize_t w = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    // A failed or zero-byte write drops the rest of the line; a partial one is retried from where
    // it stopped.
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

}  // namespace tulvar::log
