// Sealing and opening of builder packages (.tulvar): AES-256-GCM with a fresh
// 12-byte nonce in front and the 16-byte tag behind, carried as base64 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tulvar::utils {

inline constexpr std::size_t kPackageKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Standard alphabet ("+", "/"), padded with "=".
std::string Base64Encode(std::string_view bytes);

// Standard padded base64. Line breaks (\r, \n) are skipped anywhere; padding is
// required; any other character, or a missing or misplaced "=", is refused with
// the position of the offending input byte.
Result<std::string> Base64Decode(std::string_view text);

// AES-256-GCM with a 12-byte nonce: ciphertext || tag. Associated data is only
// for published vectors; packages have none.
Result<std::string> SealGCM(std::string_view key32, std::string_view nonce12, std::string_view plaintext,
                            std::string_view aad = {});

// Opens ciphertext || tag. Any non-empty nonce length is accepted (GCM hashes
// long ones), for the published vectors; packages always use 12.
// When the tag does not verify, no decrypted byte is returned.
Result<std::string> OpenGCM(std::string_view key32, std::string_view nonce, std::string_view ciphertextAndTag,
                            std::string_view aad = {});

// Seals the JSON text of a flow document under the package key; returns the
// base64 text of nonce || ciphertext || tag.
Result<std::string> EncryptBuilderPayload(std::string_view json, std::string_view key);

// Opens the base64 text of a package with the package key; returns the JSON text.
Result<std::string> DecryptBuilderPayload(std::string_view base64Text, std::string_view key);

}  // namespace tulvar::utils
