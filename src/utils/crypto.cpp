// AES-256-GCM through OpenSSL's EVP interface, and the strict base64 the bridge
// uses to carry packages.
#include "utils/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace tulvar::utils {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// One message covers both input too short to hold a tag and a tag that fails to verify, so callers
// cannot tell the two apart.
constexpr const char* kAuthFailed = "message authentication failed";
// EVP updates take an int length; larger inputs go through in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// Lets CipherCtx free the context on every early return in newGcm and when the sealing or opening
// functions finish.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Views are read-only input; the std::string overload gives a writable pointer for output buffers
// sized in advance.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Takes the oldest queued OpenSSL error (and clears the thread's queue so it
// cannot be mistaken for a later failure).
Error opensslFailure(const char* call) {
  std::string text = call;
  // ERR_get_error pops the oldest queued code; with an empty queue the message is just "<call>
  // failed".
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  } else {
    text += " failed";
  }
  // Drops any remaining queued codes, which would otherwise be reported by the next failure on
  // this thread.
  ERR_clear_error();
  return Fail(text);
}

Error checkKey(std::string_view key) {
  if (key.size() != kPackageKeySize) return Fail("invalid key size " + std::to_string(key.size()));
  return Error();
}

// AES-256 in GCM mode with the key set; the nonce comes later, once per message.
Result<CipherCtx> newGcm(std::string_view key, std::size_t nonceSize, bool encrypt) {
  // Zero is refused, and the upper bound exists because the IV length control takes an int.
  if (nonceSize == 0 || nonceSize > INT_MAX) return Fail("invalid nonce size " + std::to_string(nonceSize));
  const int enc = encrypt ? 1 : 0;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return opensslFailure("EVP_CIPHER_CTX_new");
  // The first init only selects the cipher, so the IV length can still be changed before the key
  // is set.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1) {
    return opensslFailure("EVP_CipherInit_ex");
  }
  // GCM's default IV length is 12, so the control call is only needed for other lengths (OpenGCM's
  // longer nonces).
  if (nonceSize != kGcmNonceSize &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize), nullptr) != 1) {
    return opensslFailure("EVP_CTRL_GCM_SET_IVLEN");
  }
  // Key set, nonce left null: sealWith and openWith supply it with a further init that keeps
  // cipher and key.
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nullptr, enc) != 1) {
    return opensslFailure("EVP_CipherInit_ex");
  }
  return ctx;
}

// Feeds `in` to the cipher; `out` receives as many bytes (GCM is a stream mode),
// or nothing when it is null (associated data).
bool update(EVP_CIPHER_CTX* ctx, unsigned char* out, std::string_view in) {
  std::size_t done = 0;
  while (done < in.size()) {
    // Each slice is at most 2^30 bytes, so the int cast cannot overflow; a 3 GiB input becomes
    // three calls.
    const std::size_t n = std::min(kSlice, in.size() - done);
    int written = 0;
    // A null output makes EVP_CipherUpdate take the bytes as associated data; it must come before
    // any plaintext or ciphertext.
    if (EVP_CipherUpdate(ctx, out == nullptr ? nullptr : out + done, &written, bytes(in) + done,
                         static_cast<int>(n)) != 1) {
      return false;
    }
    done += n;
  }
  return true;
}

Result<std::string> sealWith(EVP_CIPHER_CTX* ctx, std::string_view nonce, std::string_view plaintext,
                             std::string_view aad) {
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, bytes(nonce), 1) != 1) {
    return opensslFailure("EVP_CipherInit_ex");
  }
  if (!update(ctx, nullptr, aad)) return opensslFailure("EVP_EncryptUpdate");
  // Room for the ciphertext and the tag behind it: a 5-byte plaintext gives a 21-byte result.
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  if (!update(ctx, bytes(out), plaintext)) return opensslFailure("EVP_EncryptUpdate");
  int tail = 0;
  // GCM's final step writes no bytes, so pointing it at the tag area is harmless; the tag is
  // written there next.
  if (EVP_EncryptFinal_ex(ctx, bytes(out) + plaintext.size(), &tail) != 1) {
    return opensslFailure("EVP_EncryptFinal_ex");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          bytes(out) + plaintext.size()) != 1) {
    return opensslFailure("EVP_CTRL_GCM_GET_TAG");
  }
  return out;
}

// OpenSSL writes the decrypted bytes before it checks the tag, so every way out
// other than success wipes them first.
Result<std::string> openWith(EVP_CIPHER_CTX* ctx, std::string_view nonce, std::string_view sealed,
                             std::string_view aad) {
  // Refused before any OpenSSL call; an input of exactly 16 bytes is an empty ciphertext with its
  // tag.
  if (sealed.size() < kGcmTagSize) return Fail(kAuthFailed);
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
  unsigned char tag[kGcmTagSize];
  // The last 16 bytes are the tag; the view before them is the ciphertext to decrypt.
  std::copy(sealed.end() - kGcmTagSize, sealed.end(), tag);

  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, bytes(nonce), 0) != 1) {
    return opensslFailure("EVP_CipherInit_ex");
  }
  if (!update(ctx, nullptr, aad)) return opensslFailure("EVP_DecryptUpdate");

  std::string out(ciphertext.size(), '\0');
  auto wipe = [&out] { OPENSSL_cleanse(out.data(), out.size()); };
  if (!update(ctx, bytes(out), ciphertext)) {
    wipe();
    return opensslFailure("EVP_DecryptUpdate");
  }
  // The expected tag must be set before DecryptFinal, which is where the comparison happens.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) != 1) {
    wipe();
    return opensslFailure("EVP_CTRL_GCM_SET_TAG");
  }
  int tail = 0;
  // A failure here means the tag did not verify; the queue is cleared and the uniform kAuthFailed
  // message returned instead of OpenSSL's text.
  if (EVP_DecryptFinal_ex(ctx, bytes(out) + ciphertext.size(), &tail) != 1) {
    wipe();
    ERR_clear_error();
    return Fail(kAuthFailed);
  }
  return out;
}

// Maps a standard-alphabet character to 0..63; everything else, "=" and line breaks included,
// gives -1, and the decoder deals with those before calling.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// `at` is the byte offset into the original text, line breaks counted.
Error illegalBase64(std::size_t at) {
  return Fail("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes becomes four sextets, most significant first.
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(in[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(in[i + 2])};
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  // One or two bytes left give two or three characters plus padding: "M" gives "TQ==", "Ma" gives
  // "TWE=".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(in[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  // `acc` collects up to four sextets (24 bits); it is reset after each complete quantum.
  int have = 0;  // sextets of the current quantum
  auto skipBreaks = [&text](std::size_t j) {
    while (j < text.size() && isLineBreak(text[j])) ++j;
    return j;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Line breaks are skipped even in the middle of a quantum, so "TW\r\nE=" decodes like "TWE=".
    if (isLineBreak(c)) {
      ++i;
      continue;
    }
    if (c == '=') {
      // Padding ends the text: "xx==" or "xxx=", then only line breaks.
      if (have < 2) return illegalBase64(i);
      // Two sextets need "==", the second "=" possibly after line breaks; three sextets need a
      // single "=".
      if (have == 2) {
        i = skipBreaks(i + 1);
        if (i >= text.size() || text[i] != '=') return illegalBase64(i);
      }
      i = skipBreaks(i + 1);
      if (i < text.size()) return illegalBase64(i);
      // Pads the sextets up to 24 bits: two sextets (12 bits) shift by 12 and give one byte, three
      // (18 bits) shift by 6 and give two.
      acc <<= 6 * (4 - have);
      out += static_cast<char>((acc >> 16) & 0xff);
      if (have == 3) out += static_cast<char>((acc >> 8) & 0xff);
      return out;
    }
    const int v = base64Value(c);
    if (v < 0) return illegalBase64(i);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((acc >> 16) & 0xff);
      out += static_cast<char>((acc >> 8) & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
      have = 0;
    }
    ++i;
  }
  // A quantum cut short without its "=" padding.
  if (have != 0) return illegalBase64(text.size());
  return out;
}

Result<std::string> SealGCM(std::string_view key32, std::string_view nonce12, std::string_view plaintext,
                            std::string_view aad) {
  // Sealing requires exactly 12 bytes, unlike OpenGCM, which takes any non-empty nonce through
  // newGcm.
  if (Error e = checkKey(key32)) return e;
  if (nonce12.size() != kGcmNonceSize) return Fail("invalid nonce size " + std::to_string(nonce12.size()));
  Result<CipherCtx> ctx = newGcm(key32, kGcmNonceSize, true);
  if (!ctx) return ctx.error();
  return sealWith(ctx->get(), nonce12, plaintext, aad);
}

Result<std::string> OpenGCM(std::string_view key32, std::string_view nonce, std::string_view ciphertextAndTag,
                            std::string_view aad) {
  if (Error e = checkKey(key32)) return e;
  Result<CipherCtx> ctx = newGcm(key32, nonce.size(), false);
  if (!ctx) return ctx.error();
  return openWith(ctx->get(), nonce, ciphertextAndTag, aad);
}

// Each call draws a fresh nonce, so the same JSON seals differently every time; 10 bytes of JSON
// give 12+10+16 = 38 bytes, or 52 base64 characters.
Result<std::string> EncryptBuilderPayload(std::string_view json, std::string_view key) {
  if (Error e = checkKey(key)) return Wrap("crear cipher", e);
  Result<CipherCtx> ctx = newGcm(key, kGcmNonceSize, true);
  if (!ctx) return Wrap("crear gcm", ctx.error());
  std::string package(kGcmNonceSize, '\0');
  // The random nonce is written straight into the first 12 bytes of the package, then used to
  // seal.
  if (RAND_bytes(bytes(package), static_cast<int>(kGcmNonceSize)) != 1) {
    return Wrap("generar nonce", opensslFailure("RAND_bytes"));
  }
  Result<std::string> sealed = sealWith(ctx->get(), package, json, {});
  if (!sealed) return Wrap("cifrar .tulvar", sealed.error());
  package += *sealed;
  return Base64Encode(package);
}

Result<std::string> DecryptBuilderPayload(std::string_view base64Text, std::string_view key) {
  // Decoding comes first, so bad base64 is reported before a bad key.
  Result<std::string> raw = Base64Decode(base64Text);
  if (!raw) return Wrap("base64", raw.error());
  if (Error e = checkKey(key)) return Wrap("crear cipher", e);
  Result<CipherCtx> ctx = newGcm(key, kGcmNonceSize, false);
  if (!ctx) return Wrap("crear gcm", ctx.error());
  // Fewer than 12 bytes cannot hold a nonce; 12 to 27 bytes pass here and openWith reports them as
  // an authentication failure.
  if (raw->size() < kGcmNonceSize) return Fail("paquete .tulvar incompleto");
  const std::string_view package = *raw;
  // No associated data, matching EncryptBuilderPayload; any other aad would fail the tag check.
  Result<std::string> plain =
      openWith(ctx->get(), package.substr(0, kGcmNonceSize), package.substr(kGcmNonceSize), {});
  if (!plain) return Wrap("descifrar .tulvar", plain.error());
  return plain;
}

}  // namespace tulvar::utils
