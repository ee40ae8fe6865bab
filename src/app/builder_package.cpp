// The package key is loaded for each call and wiped afterwards; it never leaves
// this file in a result, an error or a log line.
#include "app/builder_package.h"

#include <openssl/crypto.h>

#include <memory>
#include <string>

#include "configuration/configuration.h"
#include "configuration/package_key.h"
#include "json/codec.h"
#include "utils/crypto.h"

namespace tulvar::app {

namespace {

class WipedKey {
 public:
  explicit WipedKey(std::string& key) : key_(key) {}
  WipedKey(const WipedKey&) = delete;
  WipedKey& operator=(const WipedKey&) = delete;
  ~WipedKey() { OPENSSL_cleanse(key_.data(), key_.size()); }

 private:
  std::string& key_;
};

}  // namespace

Result<std::string> ExportBuilderSecure(std::optional<models::Builder> doc) {
  if (!doc) return Fail("builder vacío");
  if (doc->Language.empty()) {
    if (std::shared_ptr<const configuration::AppConfig> active = configuration::Active()) {
      doc->Language = active->Lenguaje;
    }
  }
  Result<std::string> text = json::Encode(*doc);
  if (!text) return Wrap("serializar builder", text.error());
  Result<std::string> key = configuration::LoadPackageKey();
  if (!key) return key.error();
  WipedKey wipe(*key);
  return utils::EncryptBuilderPayload(*text, *key);
}

Result<models::Builder> ImportBuilderSecure(const std::string& base64Text) {
  Result<std::string> key = configuration::LoadPackageKey();
  if (!key) {
    // Opening checks the text before the key: keep that order of messages.
    if (Result<std::string> raw = utils::Base64Decode(base64Text); !raw) return Wrap("base64", raw.error());
    return key.error();
  }
  Result<std::string> plain = [&] {
    WipedKey wipe(*key);
    return utils::DecryptBuilderPayload(base64Text, *key);
  }();
  if (!plain) return plain.error();
  Result<models::Builder> doc = json::DecodeText<models::Builder>(*plain);
  if (!doc) return Wrap("leer builder", doc.error());
  // The index points into the document's own node list, which moves with it.
  doc->NormalizeNodes();
  return doc;
}

}  // namespace tulvar::app
