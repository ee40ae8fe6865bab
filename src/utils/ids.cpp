/*
 * Turns system random bytes into text identifiers: RandomBytes fills a buffer, HexEncode writes
 * two lower-case digits per byte, and NewUUID and RandomID build on both, differing in how a
 * failed random source is handled.
 */
#include "utils/ids.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "utils/strings.h"

namespace tulvar::utils {

Error RandomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  // getrandom can fill only part of the buffer or be interrupted, so the loop retries until len
  // reaches zero.
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("getrandom: " + ErrnoText(errno));
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

std::string HexEncode(const unsigned char* bytes, size_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

std::string NewUUID() {
  unsigned char b[16];
  if (Error e = RandomBytes(b, sizeof b)) {
    log::Line("uuid: " + e.message());
    std::abort();
  }
  // Sets version nibble 4 and variant bits 10, then groups the hex 8-4-4-4-12: 32 digits plus 4
  // dashes.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex = HexEncode(b, sizeof b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string RandomID() {
  unsigned char b[16];
  if (RandomBytes(b, sizeof b)) return "r-" + std::to_string(getpid());
  return HexEncode(b, sizeof b);
}

}  // namespace tulvar::utils
