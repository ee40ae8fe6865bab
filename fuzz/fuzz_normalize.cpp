// Fuzzes the one-pass JSON rewriter that every loop answer goes through: for any
// bytes, Normalize must give exactly what the long way gives, Write(Parse(text)),
// or the reader's own error, word for word.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view fast, std::string_view slow) {
  std::fprintf(stderr, "%s\n--- input\n%.*s\n--- Normalize\n%.*s\n--- Write(Parse)\n%.*s\n", what,
               static_cast<int>(text.size()), text.data(), static_cast<int>(fast.size()), fast.data(),
               static_cast<int>(slow.size()), slow.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tulvar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<std::string> fast = json::Normalize(text);
  Result<json::Value> parsed = json::Parse(text);
  Result<std::string> slow = parsed ? json::Write(*parsed) : Result<std::string>(parsed.error());
  const std::string fastText = fast ? *fast : fast.error().message();
  const std::string slowText = slow ? *slow : slow.error().message();
  if (fast.ok() != slow.ok()) fail(fast ? "accepted what the reader refuses" : "refused what the reader accepts", text, fastText, slowText);
  if (fastText != slowText) fail(fast ? "written differently" : "refused with another error", text, fastText, slowText);
  return 0;
}
