// Identifiers from the system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace tulvar::utils {

// Fills buf from getrandom(2).
Error RandomBytes(void* buf, size_t len);

// A version-4 UUID in its 36-character lower-case text form; aborts the process when
// the random source fails, since nothing sensible can go on without it.
std::string NewUUID();

// 16 random bytes as 32 lower-case hexadecimal digits; "r-<pid>" when the random
// source fails.
std::string RandomID();

// Lower-case hexadecimal text of the bytes.
std::string HexEncode(const unsigned char* bytes, size_t len);

}  // namespace tulvar::utils
