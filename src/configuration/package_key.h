// The package key: the AES-256 key of every .tulvar package of this installation,
// kept as 64 hexadecimal digits in "package.key" in the settings folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tulvar::configuration {

inline constexpr const char* kPackageKeyFileName = "package.key";

// The 32 key bytes. The file is created (0600, fresh random key) on first use;
// an installation that already has one keeps it. Every failure reads
// "crear cipher: ..." and never shows the key.
Result<std::string> LoadPackageKey();

// The key bytes from the file's text: 64 hexadecimal digits, surrounding white
// space allowed.
Result<std::string> ParsePackageKeyText(std::string_view text);

}  // namespace tulvar::configuration
