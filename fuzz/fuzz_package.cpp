// Fuzzes the opening of builder packages. The first byte chooses what the rest is:
// even, the base64 text the page would send (opened with a fixed key and through
// ImportBuilderSecure with this installation's key); odd, a plaintext sealed with
// the installation's key, so the document reader behind the cipher is reached too,
// and then altered at one byte, which must always be refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/builder_package.h"
#include "configuration/package_key.h"
#include "json/codec.h"
#include "sandbox.h"
#include "utils/crypto.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Every refusal of a package says which step refused it.
void checkOpenError(const tulvar::Error& e, bool import) {
  const std::string& m = e.message();
  if (startsWith(m, "base64: ") || m == "paquete .tulvar incompleto" || startsWith(m, "descifrar .tulvar: ")) return;
  if (import && startsWith(m, "leer builder: ")) return;
  fail("unexpected refusal", m);
}

std::string installationKey;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tulvar::fuzz::EnterSandbox();
  tulvar::Result<std::string> key = tulvar::configuration::LoadPackageKey();
  if (!key) fail("no package key", key.error().message());
  installationKey = *key;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tulvar;
  if (size == 0) return 0;
  const bool sealFirst = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (!sealFirst) {
    static const std::string otherKey(utils::kPackageKeySize, '\x5a');
    Result<std::string> plain = utils::DecryptBuilderPayload(rest, otherKey);
    if (!plain) checkOpenError(plain.error(), false);
    Result<models::Builder> doc = app::ImportBuilderSecure(rest);
    if (!doc) checkOpenError(doc.error(), true);
    return 0;
  }

  Result<std::string> sealed = utils::EncryptBuilderPayload(rest, installationKey);
  if (!sealed) fail("sealing failed", sealed.error().message());
  Result<models::Builder> doc = app::ImportBuilderSecure(*sealed);
  if (!doc) {
    if (!startsWith(doc.error().message(), "leer builder: ")) fail("a sealed text was refused", doc.error().message());
  } else {
    // Export and import again: the same document comes back.
    Result<std::string> before = json::Encode(*doc);
    Result<std::string> exported = app::ExportBuilderSecure(*doc);
    if (!before || !exported) fail("an imported document cannot be exported", rest);
    Result<models::Builder> back = app::ImportBuilderSecure(*exported);
    if (!back) fail("an exported document cannot be imported", back.error().message());
    Result<std::string> after = json::Encode(*back);
    if (!after || *after != *before) fail("export and import changed the document", *before);
  }

  // One altered byte anywhere in the package: the tag no longer verifies.
  Result<std::string> raw = utils::Base64Decode(*sealed);
  if (!raw) fail("own package is not base64", *sealed);
  const size_t at = static_cast<size_t>(data[0] >> 1) % raw->size();
  (*raw)[at] = static_cast<char>((*raw)[at] ^ 0x01);
  Result<models::Builder> altered = app::ImportBuilderSecure(utils::Base64Encode(*raw));
  if (altered || !startsWith(altered.error().message(), "descifrar .tulvar: ")) {
    fail("an altered package was not refused as such", altered ? "accepted" : altered.error().message());
  }
  return 0;
}
