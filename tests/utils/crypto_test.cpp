// Package sealing and opening, the strict base64 of the bridge, and AES-256-GCM
// against published vectors (the GCM specification's and Wycheproof's).
#include "utils/crypto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"

namespace tulvar::utils {
namespace {

std::string unhex(std::string_view hex) {
  // Maps one hex digit to its value. A non-hex digit records a test failure and counts as 0.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    ADD_FAILURE() << "not a hex digit: " << c;
    return 0;
  };
  std::string out;
  // Two digits make one byte: "1f" gives 0x1f = 31. An odd trailing digit is dropped because i + 1
  // must stay below the size.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>((nibble(hex[i]) << 4) | nibble(hex[i + 1]));
  }
  return out;
}

// Lowercase hex, so a byte mismatch prints readable text in the failure output.
std::string tohex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// 64 hex digits give the 32 bytes AES-256 takes; kOtherKey is also 32 bytes long.
const std::string kKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::string kOtherKey = unhex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
// The escaped angle brackets and the accented letter check that the bytes come back unchanged.
const std::string kDocument =
    R"({"id":"b1","name":"Flujo \u003cá\u003e","nodes":[{"id":"n1","type":"Start","data":{"payload":"{}"}}],"edges":[]})";

// A failure is recorded, but an empty string comes back so the calling test keeps running.
std::string seal(std::string_view json, const std::string& key = kKey) {
  Result<std::string> sealed = EncryptBuilderPayload(json, key);
  EXPECT_TRUE(sealed.ok()) << sealed.error().message();
  return sealed.ok() ? *sealed : std::string();
}

// The sealed package before base64: nonce, ciphertext and tag as bytes.
std::string rawPackage(std::string_view json) {
  Result<std::string> raw = Base64Decode(seal(json));
  EXPECT_TRUE(raw.ok());
  return raw.ok() ? *raw : std::string();
}

// Gives the error text, or "(opened: ...)" on an unexpected success, so a failed comparison shows
// what was decrypted.
std::string decryptError(std::string_view base64Text, const std::string& key = kKey) {
  Result<std::string> plain = DecryptBuilderPayload(base64Text, key);
  return plain.ok() ? "(opened: " + *plain + ")" : plain.error().message();
}

// ---- packages -------------------------------------------------------------

TEST(BuilderPackage, RoundTripsAndIs28BytesLonger) {
  std::string big;
  // About 20,000 small objects make a payload far larger than the others.
  for (int i = 0; i < 20000; ++i) big += "{\"k" + std::to_string(i) + "\":\"v\"},";
  // std::string(..., 3) keeps the NUL byte; a plain literal would end at it.
  const std::vector<std::string> payloads = {"", "{}", kDocument, "[" + big + "null]", std::string("\0\xff\x80", 3)};
  for (const std::string& json : payloads) {
    SCOPED_TRACE("payload of " + std::to_string(json.size()) + " bytes");
    const std::string text = seal(json);
    Result<std::string> raw = Base64Decode(text);
    ASSERT_TRUE(raw.ok()) << raw.error().message();
    // Every package is exactly 28 bytes longer than its payload: a 12-byte nonce plus a 16-byte
    // tag.
    EXPECT_EQ(raw->size(), json.size() + 28);
    Result<std::string> plain = DecryptBuilderPayload(text, kKey);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_EQ(*plain, json);
  }
}

TEST(BuilderPackage, LayoutIsNonceCiphertextTag) {
  // Sealed by the package code, opened by hand...
  const std::string raw = rawPackage(kDocument);
  ASSERT_EQ(raw.size(), kDocument.size() + 28);
  // The first 12 bytes are the nonce. OpenGCM takes the ciphertext and the tag together as the
  // rest.
  Result<std::string> opened = OpenGCM(kKey, raw.substr(0, 12), raw.substr(12));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(*opened, kDocument);

  // ...and sealed by hand, opened by the package code.
  const std::string nonce = unhex("cafebabefacedbaddecaf888");
  Result<std::string> sealed = SealGCM(kKey, nonce, kDocument);
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  // Base64 of nonce followed by the sealed bytes is all the package format needs to open.
  Result<std::string> plain = DecryptBuilderPayload(Base64Encode(nonce + *sealed), kKey);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, kDocument);
}

TEST(BuilderPackage, EverySealingTakesAFreshNonce) {
  const std::string a = seal(kDocument);
  const std::string b = seal(kDocument);
  // A new nonce on each call makes two sealings of the same document differ, both as text and in
  // their first 12 bytes.
  EXPECT_NE(a, b);
  EXPECT_NE(Base64Decode(a)->substr(0, 12), Base64Decode(b)->substr(0, 12));
  EXPECT_EQ(*DecryptBuilderPayload(a, kKey), kDocument);
  EXPECT_EQ(*DecryptBuilderPayload(b, kKey), kDocument);
}

TEST(BuilderPackage, AnyChangedByteIsRefused) {
  const std::string raw = rawPackage("{\"nodes\":[]}");
  // Every position: the nonce (0-11), the ciphertext, the tag (last 16).
  for (std::size_t at = 0; at < raw.size(); ++at) {
    // Masks 0x01, 0x80 and 0xff flip the lowest bit, the highest bit and every bit, at every
    // position. Each change, including one in the nonce, must fail authentication with the same
    // message.
    for (unsigned char mask : {0x01, 0x80, 0xff}) {
      std::string bad = raw;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      SCOPED_TRACE("byte " + std::to_string(at) + " mask " + std::to_string(mask));
      EXPECT_EQ(decryptError(Base64Encode(bad)), "descifrar .tulvar: message authentication failed");
    }
  }
}

TEST(BuilderPackage, CutPackagesAreRefused) {
  const std::string raw = rawPackage("{\"nodes\":[]}");
  for (std::size_t keep = 0; keep < raw.size(); ++keep) {
    SCOPED_TRACE("first " + std::to_string(keep) + " bytes");
    // Fewer than 12 bytes cannot hold a nonce and are reported as incomplete. From 12 bytes up,
    // even with an empty rest, authentication fails. keep never reaches the full size.
    const std::string want =
        keep < 12 ? "paquete .tulvar incompleto" : "descifrar .tulvar: message authentication failed";
    EXPECT_EQ(decryptError(Base64Encode(raw.substr(0, keep))), want);
  }
  // Cut at the front: the nonce no longer lines up.
  EXPECT_EQ(decryptError(Base64Encode(raw.substr(1))), "descifrar .tulvar: message authentication failed");
  // An empty file reads as empty base64 text.
  EXPECT_EQ(decryptError(""), "paquete .tulvar incompleto");
}

TEST(BuilderPackage, AnotherKeyCannotOpenIt) {
  const std::string text = seal(kDocument, kOtherKey);
  // A package sealed under kOtherKey fails to open with kKey but opens with kOtherKey.
  EXPECT_EQ(decryptError(text), "descifrar .tulvar: message authentication failed");
  EXPECT_EQ(*DecryptBuilderPayload(text, kOtherKey), kDocument);
}

TEST(BuilderPackage, KeyOfWrongSizeIsRefused) {
  // 16 and 24 bytes are AES key sizes too, yet packages accept only 32. Both directions report the
  // same "crear cipher:" error.
  for (std::size_t size : {0, 16, 24, 31, 33}) {
    const std::string key(size, 'k');
    SCOPED_TRACE("key of " + std::to_string(size) + " bytes");
    Result<std::string> sealed = EncryptBuilderPayload(kDocument, key);
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().message(), "crear cipher: invalid key size " + std::to_string(size));
    EXPECT_EQ(decryptError(seal(kDocument), key), "crear cipher: invalid key size " + std::to_string(size));
  }
  // The text is read before the key is looked at.
  EXPECT_EQ(decryptError("*", "short"), "base64: illegal base64 data at input byte 0");
}

TEST(BuilderPackage, TextThatIsNotBase64IsRefused) {
  // The 7-byte payload plus 28 bytes is 35 bytes; 35 mod 3 = 2, so the 48-character base64 ends in
  // one "=".
  const std::string good = seal("{\"a\":1}");  // 35 bytes: one "=" of padding
  ASSERT_EQ(good.back(), '=');
  const std::vector<std::string> texts = {
      good.substr(0, good.size() - 1),  // padding cut off
      good + "=",
      "@" + good,
      good.substr(0, 8) + " " + good.substr(8),
      good.substr(0, 8) + "\t" + good.substr(8),
      "-_-_",  // the URL alphabet
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Only the error prefix is pinned, not the byte position it reports.
    EXPECT_EQ(decryptError(text).rfind("base64: illegal base64 data at input byte ", 0), 0u) << decryptError(text);
  }
}

TEST(BuilderPackage, LineBreaksInTheTextAreIgnored) {
  const std::string text = seal(kDocument);
  std::string wrapped;
  // Wraps the text at 76 characters with CRLF endings and adds a leading LF. Decoding must skip
  // all of it.
  for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
  Result<std::string> plain = DecryptBuilderPayload("\n" + wrapped, kKey);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(*plain, kDocument);
}

// ---- base64 ---------------------------------------------------------------

TEST(Base64, Rfc4648Vectors) {
  // The last pair uses the two non-alphanumeric characters of the standard alphabet, '+' and '/'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    Result<std::string> decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, plain);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Round-trips prefixes of all 256 byte values at lengths 0, 37, 74, ... 222. Since 37 mod 3 = 1,
  // the lengths cycle through every remainder mod 3, so every padding form is exercised.
  for (std::size_t n = 0; n <= all.size(); n += 37) EXPECT_EQ(*Base64Decode(Base64Encode(all.substr(0, n))), all.substr(0, n));
}

TEST(Base64, DecodingEdges) {
  struct Case {
    std::string text;
    std::string want;  // decoded bytes, or the error text
    bool ok;
  };
  // CR and LF are skipped anywhere, even between the two '=', but error positions count raw input
  // bytes. In "Zm9vYg==\nZ" the Z after the newline is byte 9. An unpadded last group fails at the
  // input's end; data after padding, a blank, a high byte or a NUL fails at its own index.
  const std::vector<Case> cases = {
      {"Zm9v\r\nYmFy\n", "foobar", true},
      {"\r\n\r\n", "", true},
      {"Zm9vYg=\r\n=\n", "foob", true},  // a line break may even split the padding
      {"Zm9vYg", "illegal base64 data at input byte 6", false},
      {"Zm9vYg=", "illegal base64 data at input byte 7", false},
      {"Zm9vYmE", "illegal base64 data at input byte 7", false},
      {"Z", "illegal base64 data at input byte 1", false},
      {"Zm9v=", "illegal base64 data at input byte 4", false},
      {"Z===", "illegal base64 data at input byte 1", false},
      {"Zm9vYg==Zm9v", "illegal base64 data at input byte 8", false},
      {"Zm9vYg==\nZ", "illegal base64 data at input byte 9", false},
      {"Zm8=Zm8=", "illegal base64 data at input byte 4", false},
      {"Zm 9v", "illegal base64 data at input byte 2", false},
      {"Zm9v\x80", "illegal base64 data at input byte 4", false},
      {std::string("Zm\0v", 4), "illegal base64 data at input byte 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> got = Base64Decode(c.text);
    // The success flag is asserted first, so the next line compares either bytes or message text,
    // never one against the other.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error().message());
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want);
  }
}

// ---- AES-256-GCM known answers ---------------------------------------------

// Test cases 13 to 16 of the original GCM specification (McGrew and Viega),
// the ones with a 256-bit key.
TEST(Gcm, SpecificationVectors) {
  const std::string zeroKey(32, '\0');
  const std::string zeroNonce(12, '\0');
  const std::string key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string nonce = unhex("cafebabefacedbaddecaf888");
  const std::string plain64 = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  const std::string cipher64 = unhex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");
  struct Case {
    const char* name;
    std::string key, nonce, aad, plain, sealed;
  };
  // Each sealed value is the ciphertext followed by the 16-byte tag, so with an empty plaintext it
  // is the tag alone. Case 16 adds associated data and cuts the plaintext to 60 bytes, which is
  // not a multiple of 16.
  const std::vector<Case> cases = {
      {"13", zeroKey, zeroNonce, "", "", unhex("530f8afbc74536b9a963b4f1c4cb738b")},
      {"14", zeroKey, zeroNonce, "", std::string(16, '\0'),
       unhex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")},
      {"15", key, nonce, "", plain64, cipher64 + unhex("b094dac5d93471bdec1a502270e3cc6c")},
      {"16", key, nonce, unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), plain64.substr(0, 60),
       cipher64.substr(0, 60) + unhex("76fc6ece0f4e1768cddf8853bb2d551b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("test case ") + c.name);
    Result<std::string> sealed = SealGCM(c.key, c.nonce, c.plain, c.aad);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    EXPECT_EQ(tohex(*sealed), tohex(c.sealed));
    Result<std::string> opened = OpenGCM(c.key, c.nonce, c.sealed, c.aad);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(tohex(*opened), tohex(c.plain));
  }
}

TEST(Gcm, RefusesBadSizes) {
  const std::string key(32, 'k');
  // SealGCM and OpenGCM refuse any key that is not 32 bytes, 16 included. Their messages lack the
  // "crear cipher:" prefix the package functions add.
  EXPECT_EQ(SealGCM(std::string(16, 'k'), std::string(12, 'n'), "x").error().message(), "invalid key size 16");
  EXPECT_EQ(OpenGCM(std::string(33, 'k'), std::string(12, 'n'), std::string(20, 'c')).error().message(),
            "invalid key size 33");
  EXPECT_EQ(SealGCM(key, std::string(8, 'n'), "x").error().message(), "invalid nonce size 8");
  // 15 bytes cannot even hold a 16-byte tag, yet that is reported as an authentication failure,
  // not a size error.
  EXPECT_FALSE(OpenGCM(key, "", std::string(20, 'c')).ok());
  EXPECT_EQ(OpenGCM(key, std::string(12, 'n'), std::string(15, 'c')).error().message(),
            "message authentication failed");
}

// Wycheproof's AES-GCM vectors: every group with a 256-bit key.
TEST(Gcm, Wycheproof) {
  const std::filesystem::path file = std::filesystem::path(TULVAR_TESTDATA) / "wycheproof" / "aes_gcm_test.json";
  std::ifstream in(file, std::ios::binary);
  // The test is skipped, not failed, when the vector file is absent.
  if (!in) GTEST_SKIP() << "Wycheproof vectors not found at " << file;
  std::stringstream text;
  text << in.rdbuf();
  Result<json::Value> doc = json::Parse(text.str());
  ASSERT_TRUE(doc.ok()) << doc.error().message();

  int valid = 0, invalid = 0, sealed = 0, tooLong = 0;
  for (const json::Value& group : doc->at("testGroups")) {
    // Only 256-bit key groups are checked, and each must use a 128-bit tag, the 16 bytes these
    // functions append.
    if (group.at("keySize").get<double>() != 256) continue;
    ASSERT_EQ(group.at("tagSize").get<double>(), 128);
    for (const json::Value& t : group.at("tests")) {
      const std::string key = unhex(t.at("key").get<std::string>());
      const std::string iv = unhex(t.at("iv").get<std::string>());
      const std::string aad = unhex(t.at("aad").get<std::string>());
      const std::string msg = unhex(t.at("msg").get<std::string>());
      const std::string ct = unhex(t.at("ct").get<std::string>());
      const std::string tag = unhex(t.at("tag").get<std::string>());
      const std::string result = t.at("result").get<std::string>();
      SCOPED_TRACE("tcId " + std::to_string(static_cast<int>(t.at("tcId").get<double>())) + " (" +
                   t.at("comment").get<std::string>() + ")");

      // OpenSSL's GCM takes nonces of up to 128 bytes; Wycheproof's longest
      // (257 bytes) are beyond it. Packages use 12.
      if (iv.size() > 128) {
        ++tooLong;
        continue;
      }
      // The file keeps ciphertext and tag apart; OpenGCM wants them joined, as the packages store
      // them.
      Result<std::string> opened = OpenGCM(key, iv, ct + tag, aad);
      if (result == "valid") {
        ++valid;
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        EXPECT_EQ(tohex(*opened), tohex(msg));
        // Resealing is checked only for 12-byte nonces, the size packages use.
        if (iv.size() == 12) {
          ++sealed;
          Result<std::string> again = SealGCM(key, iv, msg, aad);
          ASSERT_TRUE(again.ok()) << again.error().message();
          EXPECT_EQ(tohex(*again), tohex(ct + tag));
        }
      } else {
        ASSERT_EQ(result, "invalid");
        ++invalid;
        // EXPECT_FALSE streams its message only when it fails, that is when opened holds a value,
        // so the dereference is then valid.
        EXPECT_FALSE(opened.ok()) << "opened to " << tohex(*opened);
      }
    }
  }
  // Reports how many vectors were skipped instead of silently dropping them.
  if (tooLong > 0) std::cout << "[   NOTE   ] " << tooLong << " vectors with nonces over 128 bytes left out\n";
  // Guard against a file that parses but holds no 256-bit groups.
  EXPECT_GT(valid, 0);
  // The counters must all be positive: the file must yield at least one valid vector, one invalid
  // vector and one resealed vector.
  EXPECT_GT(invalid, 0);
  EXPECT_GT(sealed, 0);
}

}  // namespace
}  // namespace tulvar::utils
