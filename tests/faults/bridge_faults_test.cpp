// What the page can send that it should not: bad method names, arguments that are
// not JSON or not of the method's shape, documents that cannot run, and packages
// that are empty, not base64, cut, altered or sealed around something that is not a
// flow document. Each call ends in the error that names the problem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "configuration/configuration.h"
#include "configuration/package_key.h"
#include "faults/fault_env.h"
#include "shell/bridge.h"
#include "utils/crypto.h"

namespace tulvar {
namespace {

// The fixture gives each test a temporary home folder as HOME and as working directory, with
// XDG_CONFIG_HOME unset, so the package key file is looked up under that home rather than under
// the user's own.
class BridgeFaults : public ::testing::Test {
 protected:
  void SetUp() override { configuration::SetActive(configuration::DefaultConfig()); }
  // Resetting to an empty AppConfig keeps the default settings installed by SetUp from reaching
  // the next test.
  void TearDown() override { configuration::SetActive(configuration::AppConfig{}); }

  // A package sealed with this installation's key around `plain`.
  std::string sealed(const std::string& plain) {
    // When the key cannot be loaded, the test is marked failed and an empty string comes back,
    // which is itself a package the bridge refuses.
    Result<std::string> key = configuration::LoadPackageKey();
    EXPECT_TRUE(key) << key.error().message();
    if (!key) return "";
    Result<std::string> package = utils::EncryptBuilderPayload(plain, *key);
    EXPECT_TRUE(package);
    return package ? *package : "";
  }

  // A fresh Bridge is built over the fixture's one App for each call, so calls share the App's
  // state but not the bridge object.
  Result<std::string> call(const std::string& method, const std::string& arguments) {
    return shell::Bridge(app_).Call(method, arguments);
  }

  // Member order matters: home_ is built before the guards that use its path and destroyed after
  // them, so HOME and the working directory are restored before the folder goes away.
  testing::TempDir home_;
  testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};
  testing::ScopedEnv xdgEnv_{"XDG_CONFIG_HOME", std::nullopt};
  testing::ScopedCwd cwd_{home_.path()};
  // Declared last, so the App is built only once HOME and the working directory already point at
  // the temporary home.
  app::App app_;
};

struct BadCall {
  const char* name;
  std::string method;
  std::string arguments;
  std::string error;  // the whole text, or its start when `prefixOnly`
  bool prefixOnly = false;
};

// ASSERT_FALSE here returns only from this helper, so a call that wrongly succeeds stops the
// checks for its own case while the caller's loop goes on to the next case.
void expectRefused(const BadCall& c, const Result<std::string>& result) {
  ASSERT_FALSE(result) << c.name << ": answered " << result->substr(0, 120);
  const std::string& message = result.error().message();
  if (c.prefixOnly) {
    // For a prefix case, the message must begin with the expected text and be strictly longer,
    // because the rest is the underlying reason, such as the JSON reader's own complaint.
    EXPECT_EQ(message.substr(0, c.error.size()), c.error) << c.name << ": " << message;
    EXPECT_GT(message.size(), c.error.size()) << c.name << ": the cause is missing";
  } else {
    EXPECT_EQ(message, c.error) << c.name;
  }
}

TEST_F(BridgeFaults, CallsOfTheWrongShape) {
  // Wrapped in one more list by the case below, the arguments nest 10002 levels deep, and the
  // reader must refuse them at the arguments stage.
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  // Method names match exactly, so "runflow" is unknown. Failures reading the whole argument list
  // start with "argumentos de", while failures decoding one argument name its 1-based position, as
  // in "argumento 1 de".
  const std::vector<BadCall> cases = {
      {"unknown method", "DeleteEverything", "[]", "método desconocido: DeleteEverything"},
      {"method name in another case", "runflow", "[{}]", "método desconocido: runflow"},
      {"arguments not JSON", "RunFlow", "[{", "argumentos de RunFlow: json: ", true},
      {"arguments empty", "GetConfiguration", "", "argumentos de GetConfiguration: json: ", true},
      {"arguments not a list", "RunFlow", "{}", "argumentos de RunFlow: se esperaba una lista JSON"},
      {"too few arguments", "LoadEndpointApiClient", R"(["c1"])", "LoadEndpointApiClient espera 2 argumentos y recibió 1"},
      {"too many arguments", "GetConfiguration", "[1]", "GetConfiguration espera 0 argumentos y recibió 1"},
      {"document of the wrong kind", "RunFlow", R"(["a flow"])", "argumento 1 de RunFlow: json: ", true},
      {"field of the wrong kind", "RunFlow", R"([{"nodes":[{"x":"left"}]}])", "argumento 1 de RunFlow: json: ", true},
      {"text argument given a number", "LoadEndpointApiClient", R"([1,"r"])", "argumento 1 de LoadEndpointApiClient: json: ",
       true},
      {"settings of the wrong kind", "SaveConfiguration", R"([{"TimeOutBuilder":"fast"}])",
       "argumento 1 de SaveConfiguration: json: ", true},
      {"integer setting given a fraction", "SaveConfiguration", R"([{"TimeOutBuilder":1.5}])",
       "argumento 1 de SaveConfiguration: json: ", true},
      {"collections that are not a list", "SaveApiCollections", R"([{"id":"c"}])",
       "argumento 1 de SaveApiCollections: json: ", true},
      {"nesting beyond the reader's bound", "RunFlow", "[" + deep + "]", "argumentos de RunFlow: json: ", true},
      {"a NUL byte in the arguments", "RunFlow", std::string("[\"a\0b\"]", 7), "argumentos de RunFlow: json: ", true},
      {"export of nothing", "ExportBuilderSecure", "[null]", "builder vacío"},
      {"run without Start", "RunFlow", R"([{"nodes":[{"id":"e","type":"End"}]}])", "error search node"},
      {"run through a cycle", "RunFlow",
       R"([{"nodes":[{"id":"s","type":"Start"},{"id":"a","type":"Transform"},{"id":"e","type":"End"}],)"
       R"("edges":[{"from":"s","to":"a"},{"from":"a","to":"a"}]}])",
       "se detectó un ciclo en el nodo a"},
      {"start payload of the wrong kind", "RunFlow",
       R"([{"nodes":[{"id":"s","type":"Start","config":{"payload":5}},{"id":"e","type":"End"}],"edges":[{"from":"s","to":"e"}]}])",
       "json: ", true},
  };
  for (const BadCall& c : cases) expectRefused(c, call(c.method, c.arguments));
}

TEST_F(BridgeFaults, PackagesThatDoNotOpen) {
  const std::string good = sealed(R"({"name":"n","nodes":[],"edges":[]})");
  Result<std::string> raw = utils::Base64Decode(good);
  ASSERT_TRUE(raw);
  std::string altered = *raw;
  // Flipping bit 0x40 of byte 20 changes the sealed bytes but keeps their length and base64 form,
  // so the refusal has to come from decryption.
  altered[20] = static_cast<char>(altered[20] ^ 0x40);
  // Dropping the last byte and encoding again gives valid base64 for a package one byte short.
  const std::string cut = utils::Base64Encode(raw->substr(0, raw->size() - 1));

  // "AAAAAAAA" decodes to 6 bytes and is refused as incomplete, while "AAAAAAAAAAAAAAAA" decodes
  // to 12 bytes and gets as far as decryption. "QUJDRA" lacks its padding and fails at base64.
  const std::vector<BadCall> cases = {
      {"empty file", "ImportBuilderSecure", R"([""])", "paquete .tulvar incompleto"},
      {"shorter than a nonce", "ImportBuilderSecure", R"(["AAAAAAAA"])", "paquete .tulvar incompleto"},
      {"nonce without a tag", "ImportBuilderSecure", R"(["AAAAAAAAAAAAAAAA"])", "descifrar .tulvar: ", true},
      {"not base64", "ImportBuilderSecure", R"(["not base64!"])", "base64: ", true},
      {"padding missing", "ImportBuilderSecure", R"(["QUJDRA"])", "base64: ", true},
      {"one byte altered", "ImportBuilderSecure", "[" + json::Quote(utils::Base64Encode(altered)) + "]",
       "descifrar .tulvar: ", true},
      {"cut by one byte", "ImportBuilderSecure", "[" + json::Quote(cut) + "]", "descifrar .tulvar: ", true},
      {"sealed list", "ImportBuilderSecure", "[" + json::Quote(sealed("[1,2]")) + "]", "leer builder: json: ", true},
      {"sealed text that is not JSON", "ImportBuilderSecure", "[" + json::Quote(sealed("nodes: []")) + "]",
       "leer builder: json: ", true},
      {"sealed document with a bad field", "ImportBuilderSecure",
       "[" + json::Quote(sealed(R"({"nodes":[{"StartedAt":"yesterday"}]})")) + "]", "leer builder: ", true},
      {"package given as a number", "ImportBuilderSecure", "[42]", "argumento 1 de ImportBuilderSecure: json: ", true},
  };
  for (const BadCall& c : cases) expectRefused(c, call(c.method, c.arguments));

  // The good package still opens, so the failures above are the inputs' own.
  Result<std::string> opened = call("ImportBuilderSecure", "[" + json::Quote(good) + "]");
  // This control run shows that the key and the sealing helper work, so each refusal above comes
  // from its altered input.
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_NE(opened->find(R"("name":"n")"), std::string::npos) << *opened;
}

// A package key file that is not a key: export and import fail without showing it.
TEST_F(BridgeFaults, ABrokenPackageKeyFileFailsWithoutShowingIt) {
  const testing::fs::path keyFile = home_.path() / ".config" / "MervaleTulvar" / configuration::kPackageKeyFileName;
  // Sixty-three 'a' characters and a final 'z' are written in place of a key, giving text that
  // loading must reject.
  const std::string broken = std::string(63, 'a') + "z";
  testing::WriteBytes(keyFile, broken);
  const std::vector<BadCall> cases = {
      {"export", "ExportBuilderSecure", R"([{"name":"n"}])", "crear cipher: ", true},
      {"import", "ImportBuilderSecure", "[" + json::Quote(utils::Base64Encode(std::string(40, 'x'))) + "]",
       "crear cipher: ", true},
  };
  for (const BadCall& c : cases) {
    Result<std::string> result = call(c.method, c.arguments);
    expectRefused(c, result);
    if (!result) {
      // The first 16 characters of the broken text must not appear in the error, so a failure
      // never echoes the file's contents.
      EXPECT_EQ(result.error().message().find(broken.substr(0, 16)), std::string::npos) << c.name;
    }
  }
  // A folder in place of the key file breaks reading in another way, and the export must still
  // fail with the same "crear cipher: " prefix.
  testing::fs::remove(keyFile);
  testing::fs::create_directories(keyFile);
  expectRefused({"key file is a folder", "ExportBuilderSecure", R"([{"name":"n"}])", "crear cipher: ", true},
                call("ExportBuilderSecure", R"([{"name":"n"}])"));
}

}  // namespace
}  // namespace tulvar
