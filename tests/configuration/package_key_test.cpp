// The package key file: created once per installation with mode 0600, reused
// afterwards, never replaced, and refused when it does not hold a key.
#include "configuration/package_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace tulvar::configuration {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

std::string tohex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

bool isLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A temporary home and configuration folder for each test; the variables are
// put back afterwards.
class PackageKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { useConfigDir(root_ / "config"); }

  void useConfigDir(const fs::path& dir) { ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }

  fs::path keyFile() const {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "MervaleTulvar" / "package.key";
  }

  testing::TempHome temp_{"tulvar-key"};
  fs::path root_ = temp_.Root();
};

TEST_F(PackageKeyTest, FirstUseCreatesAPrivateKeyFileThatIsThenReused) {
  Result<std::string> key = LoadPackageKey();
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(key->size(), 32u);

  struct stat st {};
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = readFile(keyFile());
  EXPECT_EQ(text.size(), 64u);
  EXPECT_TRUE(isLowerHex(text)) << "not 64 lower-case hex digits";
  EXPECT_EQ(text, tohex(*key));
  // Nothing else is left in the settings folder (no temporary files).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(keyFile().parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"package.key"});

  Result<std::string> again = LoadPackageKey();
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, *key);
  EXPECT_EQ(readFile(keyFile()), text);

  // Another installation gets a key of its own.
  useConfigDir(root_ / "other");
  Result<std::string> other = LoadPackageKey();
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_NE(*other, *key);
}

TEST_F(PackageKeyTest, WithoutXdgTheKeyLivesUnderHome) {
  ::unsetenv("XDG_CONFIG_HOME");
  Result<std::string> key = LoadPackageKey();
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(readFile(root_ / "home" / ".config" / "MervaleTulvar" / "package.key"), tohex(*key));
}

TEST_F(PackageKeyTest, AHandWrittenKeyIsRead) {
  const std::string hex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  const std::vector<std::string> texts = {
      hex, hex + "\n", hex + "\r\n", "  " + hex + " \t\n\n", "\n" + hex, "00112233445566778899AABBCCDDEEFF0123456789ABCDEF0F1E2D3C4B5A6978"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    writeFile(keyFile(), text);
    Result<std::string> key = LoadPackageKey();
    ASSERT_TRUE(key.ok()) << key.error().message();
    EXPECT_EQ(tohex(*key), hex);
  }
}

TEST_F(PackageKeyTest, AFileThatHoldsNoKeyIsRefusedAndKept) {
  const std::string hex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  const std::vector<std::string> texts = {
      "",
      "\n",
      hex.substr(0, 63),
      hex + "0",
      hex.substr(0, 62) + "g8",
      hex.substr(0, 32) + " " + hex.substr(32),
      "0x" + hex.substr(2),
      hex + "\n" + hex,
      std::string(64, 'z'),
      std::string(10000, 'a'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    writeFile(keyFile(), text);
    Result<std::string> key = LoadPackageKey();
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message(), "crear cipher: package.key must hold 64 hexadecimal digits");
    // A broken key file is the user's to mend: replacing it would lose every
    // package sealed under the old key.
    EXPECT_EQ(readFile(keyFile()), text);
  }
}

TEST_F(PackageKeyTest, ParsePackageKeyText) {
  Result<std::string> key = ParsePackageKeyText(" 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
  ASSERT_TRUE(key.ok()) << key.error().message();
  std::string want;
  for (int i = 0; i < 32; ++i) want += static_cast<char>(i);
  EXPECT_EQ(*key, want);
  EXPECT_EQ(ParsePackageKeyText("abc").error().message(), "package.key must hold 64 hexadecimal digits");
}

TEST_F(PackageKeyTest, ProcessesStartingTogetherShareOneKey) {
  // Several callers race to create the file in a fresh folder; all must come
  // back with the key that ended up on disk.
  for (int round = 0; round < 60; ++round) {
    useConfigDir(root_ / ("race" + std::to_string(round)));
    constexpr int kCallers = 8;
    std::vector<Result<std::string>> got(kCallers, Result<std::string>(Fail("not run")));
    std::latch start(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&got, &start, i] {
        start.arrive_and_wait();
        got[i] = LoadPackageKey();
      });
    }
    for (std::thread& t : callers) t.join();
    const std::string onDisk = readFile(keyFile());
    for (int i = 0; i < kCallers; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + " caller " + std::to_string(i));
      ASSERT_TRUE(got[i].ok()) << got[i].error().message();
      EXPECT_EQ(tohex(*got[i]), onDisk);
    }
  }
}

}  // namespace
}  // namespace tulvar::configuration
