// Fuzzes the JSON reader and writer: any text the reader accepts is written, read
// back and written again to the same text; strings of arbitrary bytes survive
// quoting as their repaired UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n--- first\n%.*s\n--- second\n%.*s\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

void checkRoundTrip(std::string_view text, tulvar::json::Style style) {
  using namespace tulvar;
  Result<json::Value> first = json::Parse(text);
  if (!first) return;
  Result<std::string> written = json::Write(*first, style);
  if (!written) fail("an accepted value could not be written", text, written.error().message());
  Result<json::Value> again = json::Parse(*written);
  if (!again) fail("the written form does not read back", *written, again.error().message());
  Result<std::string> rewritten = json::Write(*again, style);
  if (!rewritten) fail("the reread value could not be written", *written, rewritten.error().message());
  if (*written != *rewritten) fail("written form changed on a second round", *written, *rewritten);
  if (*first != *again) fail("value changed on a round trip", text, *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tulvar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  checkRoundTrip(text, json::Style::Compact);
  checkRoundTrip(text, json::Style::Indented);
  (void)json::ParseRaw(text);

  // Any bytes as a string value: quoted, they read back as the repaired text.
  const std::string quoted = json::Quote(text);
  Result<json::Value> unquoted = json::Parse(quoted);
  if (!unquoted || !unquoted->is_string()) fail("a quoted text does not read back", text, quoted);
  const std::string repaired = json::SanitizeUtf8(text);
  if (unquoted->get_ref<const std::string&>() != repaired) fail("quoting changed the text", repaired, quoted);
  if (json::SanitizeUtf8(repaired) != repaired) fail("repair is not idempotent", text, repaired);
  return 0;
}
