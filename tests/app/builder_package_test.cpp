// Builder packages through the bridge methods: sealing a document under the
// installation's key and opening it again, and every way an opening fails.
#include "app/builder_package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "configuration/configuration.h"
#include "configuration/package_key.h"
#include "json/codec.h"
#include "json/json.h"
#include "models/builder.h"
#include "support/test_env.h"
#include "utils/crypto.h"

namespace tulvar::app {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// Expected message for any package that reaches decryption but does not authenticate: a changed
// byte, a cut tail that keeps the 12-byte nonce, or a key from another installation.
constexpr const char* kAuthFailed = "descifrar .tulvar: message authentication failed";

// The name adds characters that JSON and markup treat specially, X is fractional and Y negative,
// so the round trip must keep them exactly; an empty config leaves Config unset instead of parsing
// it.
models::Nodes node(const std::string& id, const std::string& type, const std::string& config) {
  models::Nodes n;
  n.ID = id;
  n.Type = type;
  n.Name = id + " <&>";
  n.X = 10.5f;
  n.Y = -3;
  if (!config.empty()) n.Config = json::Parse(config).value();
  return n;
}

// Start -> call -> End, with one node carrying the recorded fields of a run.
models::Builder sampleDoc() {
  models::Builder doc;
  doc.ID = "doc-1";
  doc.Name = "Flujo";
  // A non-ASCII letter and U+2028 in the description check that re-encoding the imported document
  // gives the same bytes as encoding the original.
  doc.Description = "ñandú \u2028";
  doc.Version = "1.0";
  doc.Nodes.emplace();
  // The Start payload is a JSON string that itself holds JSON, so it must come back as a string,
  // not as an object.
  doc.Nodes->push_back(node("start", "Start", R"({"payload":"{\"a\":1}"})"));
  models::Nodes call = node("call", "EndPoint", R"({"method":"GET","url":"http://127.0.0.1:1/","n":0.1})");
  call.Response = R"({"ok":true})";
  call.Request = "GET /";
  // Nanoseconds and a +02:00 offset test that StartedAt keeps full precision and its zone through
  // sealing.
  call.StartedAt = json::ParseRFC3339("2024-05-06T07:08:09.123456789+02:00").value();
  call.Elapsed = std::chrono::milliseconds(1500);
  doc.Nodes->push_back(call);
  doc.Nodes->push_back(node("end", "End", ""));
  doc.Edges.emplace();
  for (auto [from, to] : {std::pair{"start", "call"}, std::pair{"call", "end"}}) {
    models::Edges e;
    e.ID = std::string(from) + "-" + to;
    e.From = from;
    e.To = to;
    e.FromPort = "out";
    e.ToPort = "in";
    doc.Edges->push_back(e);
  }
  return doc;
}

std::string encode(const models::Builder& doc) {
  // On failure this records a non-fatal failure and returns an empty string, so the test goes on
  // and fails on the comparisons that follow instead of stopping here.
  Result<std::string> text = json::Encode(doc);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

std::string rawPackage(const std::string& base64) {
  // Gives the raw sealed bytes, whose layout the tests check by position.
  Result<std::string> raw = utils::Base64Decode(base64);
  EXPECT_TRUE(raw) << raw.error().message();
  return raw ? *raw : std::string();
}

// A temporary home and configuration folder per test, so each has a key of its own.
class BuilderPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_CONFIG_HOME is pointed at installation "one" before any key is read or created, so each
    // test starts with no key file.
    useInstallation("one");
    configuration::SetActive(configuration::AppConfig{});
  }
  // Resets the settings so that a language set by one test does not reach the next.
  void TearDown() override { configuration::SetActive(configuration::AppConfig{}); }

  // Another installation: another settings folder, hence another key.
  void useInstallation(const std::string& name) { ::setenv("XDG_CONFIG_HOME", (root_ / name).c_str(), 1); }
  fs::path keyFile(const std::string& installation) const {
    // Copying this file between installations is how two installations come to share a key.
    return root_ / installation / "MervaleTulvar" / "package.key";
  }

  std::string exportSample() {
    Result<std::string> package = ExportBuilderSecure(sampleDoc());
    EXPECT_TRUE(package) << package.error().message();
    return package ? *package : std::string();
  }

  // Seals arbitrary plaintext under this installation's key.
  std::string seal(const std::string& plaintext) {
    Result<std::string> key = configuration::LoadPackageKey();
    EXPECT_TRUE(key) << key.error().message();
    Result<std::string> package = utils::EncryptBuilderPayload(plaintext, key ? *key : std::string());
    EXPECT_TRUE(package) << package.error().message();
    return package ? *package : std::string();
  }

  // temp_ is declared before root_ because members are built in declaration order, and root_ reads
  // temp_.Root().
  testing::TempHome temp_{"tulvar-pkg"};
  fs::path root_ = temp_.Root();
};

TEST_F(BuilderPackageTest, RoundTripKeepsTheWholeDocument) {
  const std::string package = exportSample();
  const std::string json = encode(sampleDoc());
  // nonce || ciphertext of the compact JSON || tag
  EXPECT_EQ(rawPackage(package).size(), json.size() + 28);

  Result<models::Builder> imported = ImportBuilderSecure(package);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(encode(*imported), json);
  // The recorded fields travel as they were sealed.
  const json::Value written = json::Parse(encode(*imported)).value();
  // All four recorded keys are written for every node, including Start and End, which never set
  // them.
  for (const json::Value& n : written["nodes"]) {
    for (const char* key : {"Response", "Request", "StartedAt", "Elapsed"}) EXPECT_TRUE(n.contains(key)) << key;
  }
  EXPECT_EQ(written["nodes"][1]["Response"], R"({"ok":true})");
  // Elapsed is written in nanoseconds: 1500 ms × 1,000,000 = 1.5e9.
  EXPECT_EQ(written["nodes"][1]["Elapsed"], 1.5e9);
  // The id index is built, on the returned document's own nodes.
  ASSERT_NE(imported->Find("call"), nullptr);
  // Find must point into the returned document's own Nodes, so the index is built after import and
  // not carried over from a copy.
  EXPECT_EQ(imported->Find("call"), &(*imported->Nodes)[1]);
  ASSERT_EQ(imported->EdgesFrom("start").size(), 1u);
  EXPECT_EQ(imported->EdgesFrom("start")[0]->To, "call");
}

TEST_F(BuilderPackageTest, EveryExportHasAFreshNonce) {
  const std::string first = exportSample();
  const std::string second = exportSample();
  EXPECT_NE(first, second);
  // The first 12 raw bytes are the nonce, and both packages still open to the same document.
  EXPECT_NE(rawPackage(first).substr(0, 12), rawPackage(second).substr(0, 12));
  Result<models::Builder> a = ImportBuilderSecure(first);
  Result<models::Builder> b = ImportBuilderSecure(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(encode(*a), encode(*b));
}

TEST_F(BuilderPackageTest, ExportFillsAnEmptyLanguageFromTheSettings) {
  configuration::AppConfig config;
  config.Lenguaje = "en";
  configuration::SetActive(config);

  Result<models::Builder> filled = ImportBuilderSecure(exportSample());
  ASSERT_TRUE(filled) << filled.error().message();
  // The page's document had no language, so export filled it from the active settings before
  // sealing.
  EXPECT_EQ(filled->Language, "en");
  EXPECT_NE(encode(*filled).find(R"("language":"en")"), std::string::npos);

  models::Builder own = sampleDoc();
  own.Language = "pt";
  Result<std::string> package = ExportBuilderSecure(own);
  ASSERT_TRUE(package);
  Result<models::Builder> kept = ImportBuilderSecure(*package);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Language, "pt");

  // With no language configured the key is left out, as the page sent it.
  configuration::SetActive(configuration::AppConfig{});
  Result<models::Builder> none = ImportBuilderSecure(exportSample());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Language, "");
  // An empty language leaves the "language" key out of the JSON, not written as an empty string.
  EXPECT_EQ(encode(*none).find("language"), std::string::npos);
}

TEST_F(BuilderPackageTest, ExportFailures) {
  Result<std::string> empty = ExportBuilderSecure(std::nullopt);
  ASSERT_FALSE(empty);
  // A missing document is refused before any key is read or created.
  EXPECT_EQ(empty.error().message(), "builder vacío");

  // A node position that is no number cannot be written as JSON.
  models::Builder broken = sampleDoc();
  (*broken.Nodes)[0].X = std::numeric_limits<float>::quiet_NaN();
  Result<std::string> writer = json::Encode(broken);
  ASSERT_FALSE(writer);
  Result<std::string> package = ExportBuilderSecure(broken);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message(), "serializar builder: " + writer.error().message());
}

TEST_F(BuilderPackageTest, AlteredOrShortPackagesAreRefused) {
  const std::string raw = rawPackage(exportSample());
  // More than 40 bytes keeps byte 20 past the 12-byte nonce and ahead of the 16 tag bytes at the
  // end, so each flipped byte falls in the part its case names.
  ASSERT_GT(raw.size(), 40u);
  auto flipped = [&](size_t at) {
    std::string bytes = raw;
    // Flipping the lowest bit is enough to change the byte.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return utils::Base64Encode(bytes);
  };
  struct Case {
    std::string what;
    std::string text;
    std::string error;
  };
  // Any package of 12 bytes or more reaches decryption and fails authentication, even when it is
  // shorter than nonce plus tag; below 12 bytes it is refused as incomplete before decryption, and
  // empty text falls under that case too.
  const std::vector<Case> cases = {
      {"nonce byte changed", flipped(0), kAuthFailed},
      {"ciphertext byte changed", flipped(20), kAuthFailed},
      {"tag byte changed", flipped(raw.size() - 1), kAuthFailed},
      {"cut by one byte", utils::Base64Encode(raw.substr(0, raw.size() - 1)), kAuthFailed},
      {"nonce and half a tag", utils::Base64Encode(raw.substr(0, 20)), kAuthFailed},
      {"nonce only", utils::Base64Encode(raw.substr(0, 12)), kAuthFailed},
      {"fewer than 12 bytes", utils::Base64Encode(raw.substr(0, 11)), "paquete .tulvar incompleto"},
      {"empty file", "", "paquete .tulvar incompleto"},
  };
  for (const Case& c : cases) {
    Result<models::Builder> doc = ImportBuilderSecure(c.text);
    ASSERT_FALSE(doc) << c.what;
    EXPECT_EQ(doc.error().message(), c.error) << c.what;
  }
  // Line breaks in the text are allowed, as a file wrapped by a mail program has them.
  std::string wrapped = utils::Base64Encode(raw);
  // A CRLF is put into the base64 text; the importer skips it and the package still opens.
  wrapped.insert(16, "\r\n");
  EXPECT_TRUE(ImportBuilderSecure(wrapped));
}

TEST_F(BuilderPackageTest, TextThatIsNoBase64IsRefusedBeforeAnythingElse) {
  const std::string good = exportSample();
  // A character outside the alphabet, a bad last character, missing padding and an extra '=' each
  // fail in the decoder, and its message comes back behind "base64: ".
  const std::vector<std::string> texts = {
      "not base64!",
      good.substr(0, good.size() - 1) + "*",
      "QUI",    // "AB" without its padding
      good + "=",
  };
  for (const std::string& text : texts) {
    Result<models::Builder> doc = ImportBuilderSecure(text);
    ASSERT_FALSE(doc) << text;
    Result<std::string> decoded = utils::Base64Decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(doc.error().message(), "base64: " + decoded.error().message());
  }
  // Even when the key is unusable, the text is judged first.
  writeFile(keyFile("one"), "not a key");
  Result<models::Builder> doc = ImportBuilderSecure("not base64!");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message().rfind("base64: ", 0), 0u) << doc.error().message();
}

TEST_F(BuilderPackageTest, PlaintextThatIsNoFlowDocumentIsRefused) {
  // Each plaintext opens cleanly, since it was sealed under the right key, and then fails as a
  // builder document; even empty plaintext seals to 28 bytes that authenticate.
  for (const char* plaintext : {"[1,2]", "\"text\"", "{\"nodes\":{}}", "not json", ""}) {
    Result<models::Builder> doc = ImportBuilderSecure(seal(plaintext));
    ASSERT_FALSE(doc) << plaintext;
    Result<models::Builder> reader = json::DecodeText<models::Builder>(plaintext);
    ASSERT_FALSE(reader) << plaintext;
    EXPECT_EQ(doc.error().message(), "leer builder: " + reader.error().message()) << plaintext;
  }
  Result<models::Builder> list = ImportBuilderSecure(seal("[1,2]"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "leer builder: json: cannot read array as object");
}

TEST_F(BuilderPackageTest, KeyFileIsCreatedOnceAndPrivate) {
  // Before the first export there is no key file; export creates it with owner-only permissions
  // (0600).
  EXPECT_FALSE(fs::exists(keyFile("one")));
  const std::string package = exportSample();
  ASSERT_TRUE(fs::exists(keyFile("one")));
  EXPECT_EQ(modeOf(keyFile("one")), 0600u);
  const std::string key = readFile(keyFile("one"));
  EXPECT_EQ(key.size(), 64u);

  ASSERT_TRUE(ImportBuilderSecure(package));
  ASSERT_TRUE(ImportBuilderSecure(exportSample()));
  // Later imports and exports reuse the same key file and do not rewrite it.
  EXPECT_EQ(readFile(keyFile("one")), key);
}

TEST_F(BuilderPackageTest, PackagesOpenOnlyWhereTheKeyIsShared) {
  const std::string package = exportSample();

  useInstallation("two");
  // Installation "two" has no copy of "one"'s key, so the package fails authentication there and
  // gives no message about a missing key.
  Result<models::Builder> other = ImportBuilderSecure(package);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), kAuthFailed);

  // A team shares one key by copying the file into each installation.
  fs::copy_file(keyFile("one"), keyFile("two"), fs::copy_options::overwrite_existing);
  Result<models::Builder> shared = ImportBuilderSecure(package);
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(encode(*shared), encode(sampleDoc()));
}

TEST_F(BuilderPackageTest, AnUnusableKeyFailsWithoutShowingIt) {
  // 63 characters, one short of the 64 a valid key file holds.
  const std::string digits = std::string(63, 'a');  // one digit short
  writeFile(keyFile("one"), digits);
  Result<std::string> exported = ExportBuilderSecure(sampleDoc());
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().message().rfind("crear cipher: ", 0), 0u) << exported.error().message();
  // The error must not repeat the key file's contents.
  EXPECT_EQ(exported.error().message().find(digits), std::string::npos);

  // Forty bytes pass the length check, so import reaches the key and reports the same key error as
  // export.
  Result<models::Builder> imported = ImportBuilderSecure(utils::Base64Encode(std::string(40, 'x')));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(), exported.error().message());
  // The broken file is not replaced behind the user's back.
  EXPECT_EQ(readFile(keyFile("one")), digits);
}

}  // namespace
}  // namespace tulvar::app
