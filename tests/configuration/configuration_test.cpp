// The settings file and the active configuration: first start, corrupt files,
// sensitive values, null versus empty maps, and saves that fail or overlap.
#include "configuration/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "configuration/paths.h"
#include "support/test_env.h"
#include "utils/fs.h"

namespace tulvar::configuration {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// The exact bytes of a first-start file: two-space indentation, keys in declaration order, no
// final newline, an empty string for PyRunner, and null for both maps that are absent.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"Lenguaje\": \"en\",\n"
    "  \"TimeOutBuilder\": 0,\n"
    "  \"TimeOutAPiClient\": 0,\n"
    "  \"ConfigPython\": {\n"
    "    \"FunctionExecute\": \"main\",\n"
    "    \"PathInterpret\": \"python3\",\n"
    "    \"PyRunner\": \"\",\n"
    "    \"TypeExecutePython\": \"all\",\n"
    "    \"PathDefaultFilePython\": null\n"
    "  },\n"
    "  \"GlobalVar\": null\n"
    "}";

// Entries of a folder other than the ones named: leftovers of a write.
std::vector<std::string> strayFiles(const fs::path& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> stray;
  // Only the folder's top level is listed; a temporary file left behind by a write would show up
  // here.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
  }
  return stray;
}

// Installed through utils::SetRenameForTesting so that every rename the writer makes fails,
// following the rename(2) convention of returning -1 with errno set, here to EIO.
int failingRename(const char*, const char*) {
  errno = EIO;
  return -1;
}

// A temporary HOME and XDG_CONFIG_HOME per test, put back afterwards.
class ConfigurationTest : public ::testing::Test {
 protected:
  // The active record is process-wide, so it is reset on both sides of each test; TearDown also
  // removes the rename hook, so a failing rename cannot reach later tests.
  void SetUp() override { SetActive(AppConfig{}); }
  void TearDown() override {
    utils::SetRenameForTesting(nullptr);
    SetActive(AppConfig{});
  }

  // The tests expect XDG_CONFIG_HOME under root_/xdg; the first-start test checks that this folder
  // does not exist before LoadConfig creates it.
  fs::path settingsFolder() const { return root_ / "xdg" / "MervaleTulvar"; }
  fs::path configFile() const { return settingsFolder() / "config.json"; }

  testing::TempHome temp_{"tulvar-config"};
  // Initialized after temp_ because members are built in declaration order.
  fs::path root_ = temp_.Root();
};

// Every field of a default-constructed AppConfig: empty strings, zero timeouts and absent maps.
void expectEmptyRecord(const AppConfig& c) {
  EXPECT_EQ(c.Lenguaje, "");
  EXPECT_EQ(c.TimeOutBuilder, 0);
  EXPECT_EQ(c.TimeOutAPiClient, 0);
  EXPECT_EQ(c.ConfigPython.FunctionExecute, "");
  EXPECT_EQ(c.ConfigPython.PathInterpret, "");
  EXPECT_EQ(c.ConfigPython.PyRunner, "");
  EXPECT_EQ(c.ConfigPython.TypeExecutePython, "");
  EXPECT_FALSE(c.ConfigPython.PathDefaultFilePython.has_value());
  EXPECT_FALSE(c.GlobalVar.has_value());
}

TEST_F(ConfigurationTest, FirstStartWritesTheExactDefaultFileAndMakesItActive) {
  ASSERT_FALSE(fs::exists(root_ / "xdg"));
  // LoadConfig returns an Error that is false on success.
  ASSERT_FALSE(LoadConfig());

  EXPECT_EQ(readFile(configFile()), kDefaultFile);
  EXPECT_EQ(modeOf(configFile()), 0600u);  // it holds variable values
  EXPECT_EQ(modeOf(settingsFolder()), 0755u);
  EXPECT_EQ(strayFiles(settingsFolder(), {"config.json"}), std::vector<std::string>{});

  std::shared_ptr<const AppConfig> active = Active();
  EXPECT_EQ(active->Lenguaje, "en");
  EXPECT_EQ(active->ConfigPython.FunctionExecute, "main");
  EXPECT_EQ(active->ConfigPython.PathInterpret, "python3");
  EXPECT_EQ(active->ConfigPython.TypeExecutePython, "all");
  EXPECT_FALSE(active->GlobalVar.has_value());

  // A second start reads what the first one wrote, without touching it.
  SetActive(AppConfig{});
  ASSERT_FALSE(LoadConfig());
  EXPECT_EQ(Active()->Lenguaje, "en");
  EXPECT_EQ(readFile(configFile()), kDefaultFile);
}

TEST_F(ConfigurationTest, SettingsFolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
  struct Case {
    std::optional<std::string> xdg;
    fs::path expectedFolder;
  };
  const std::vector<Case> cases = {
      {(root_ / "xdg").string(), root_ / "xdg" / "MervaleTulvar"},
      {std::nullopt, root_ / "home" / ".config" / "MervaleTulvar"},
      {std::string(""), root_ / "home" / ".config" / "MervaleTulvar"},
      {std::string("relative/xdg"), root_ / "home" / ".config" / "MervaleTulvar"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    // getConfigPath also creates the folder it names, as the is_directory check below shows.
    Result<std::string> path = getConfigPath("config.json");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, (c.expectedFolder / "config.json").string()) << c.xdg.value_or("(unset)");
    EXPECT_TRUE(fs::is_directory(c.expectedFolder));
  }
  // A relative value is never used, not even to create a folder under the working directory.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(ConfigurationTest, ExistingSettingsFolderKeepsItsPermissions) {
  fs::create_directories(settingsFolder());
  ASSERT_EQ(::chmod(settingsFolder().c_str(), 0700), 0);
  ASSERT_FALSE(LoadConfig());
  // LoadConfig only sets the mode on a folder it creates; an existing folder keeps its 0700.
  EXPECT_EQ(modeOf(settingsFolder()), 0700u);
  EXPECT_EQ(readFile(configFile()), kDefaultFile);
}

TEST_F(ConfigurationTest, BareWordIsKeptAsCorruptCopyDefaultsWrittenAndEmptyRecordActive) {
  writeFile(configFile(), "hello");
  // An older aside copy is overwritten by the newest file that fails to decode, as the check on
  // its content shows.
  writeFile(settingsFolder() / "config.json.corrupt", "an older corrupt copy");

  ::testing::internal::CaptureStdout();
  Error err = LoadConfig();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.message();

  EXPECT_EQ(out.rfind("Config corrupta, recreando: ", 0), 0u) << out;
  EXPECT_GT(out.size(), std::string("Config corrupta, recreando: \n").size()) << "the decoding error is missing";
  EXPECT_EQ(out.back(), '\n');
  // The first newline is also the last character, so the message is a single line: the prefix,
  // then the decoding error.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";

  EXPECT_EQ(readFile(settingsFolder() / "config.json.corrupt"), "hello");
  EXPECT_EQ(readFile(configFile()), kDefaultFile);
  EXPECT_EQ(modeOf(configFile()), 0600u);  // it holds variable values
  // The active record is the empty one, not the defaults just written to disk; only the next
  // LoadConfig picks those up.
  expectEmptyRecord(*Active());
  EXPECT_EQ(GetConfiguration().ConfigPython.PathInterpret, "");

  // The next start finds the defaults.
  ASSERT_FALSE(LoadConfig());
  EXPECT_EQ(Active()->Lenguaje, "en");
}

// 5 is not a string, so Lenguaje stays empty while every field that did decode is kept; the file
// still counts as corrupt, is moved aside and replaced by the defaults.
TEST_F(ConfigurationTest, ValueOfTheWrongKindKeepsEveryOtherField) {
  const std::string text =
      R"({"Lenguaje": 5, "TimeOutBuilder": 30, "ConfigPython": {"PathInterpret": "/opt/py/bin/python3",)"
      R"( "PathDefaultFilePython": {"scripts": "/srv/py"}}, "GlobalVar": {"a": {"Value": "1"}}})";
  writeFile(configFile(), text);

  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(LoadConfig());
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.rfind("Config corrupta, recreando: ", 0), 0u) << out;
  EXPECT_EQ(readFile(settingsFolder() / "config.json.corrupt"), text);
  EXPECT_EQ(readFile(configFile()), kDefaultFile);
  std::shared_ptr<const AppConfig> active = Active();
  EXPECT_EQ(active->Lenguaje, "");
  EXPECT_EQ(active->TimeOutBuilder, 30);
  EXPECT_EQ(active->ConfigPython.PathInterpret, "/opt/py/bin/python3");
  ASSERT_TRUE(active->ConfigPython.PathDefaultFilePython.has_value());
  EXPECT_EQ(active->ConfigPython.PathDefaultFilePython->at("scripts"), "/srv/py");
  ASSERT_TRUE(active->GlobalVar.has_value());
  EXPECT_EQ(active->GlobalVar->at("a").Value, "1");
}

// Keys match regardless of case and "extra" is ignored; no output and no aside copy mean the file
// counts as valid.
TEST_F(ConfigurationTest, KeysMatchWithoutRegardToCaseAndUnknownKeysAreIgnored) {
  writeFile(configFile(),
            R"({"lenguaje": "pt", "TIMEOUTAPICLIENT": 1500, "extra": [1, 2],)"
            R"( "configpython": {"functionexecute": "run", "pathdefaultfilepython": {"b": "/b", "a": "/a"}}})");
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(LoadConfig());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(settingsFolder() / "config.json.corrupt"));
  std::shared_ptr<const AppConfig> active = Active();
  EXPECT_EQ(active->Lenguaje, "pt");
  EXPECT_EQ(active->TimeOutAPiClient, 1500);
  EXPECT_EQ(active->ConfigPython.FunctionExecute, "run");
  EXPECT_EQ(active->ConfigPython.PathDefaultFilePython->size(), 2u);
}

TEST_F(ConfigurationTest, UnreadableFileStopsTheStart) {
  // A folder where the file should be makes the read itself fail, which stops the start with an
  // error naming the path instead of recreating the file.
  fs::create_directories(configFile());  // a folder where the file should be
  Error err = LoadConfig();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("config.json"), std::string::npos) << err.message();
}

TEST_F(ConfigurationTest, DefaultsThatCannotBeWrittenStopTheStart) {
  // The file is only put in place by a rename, so when every rename fails the defaults never
  // appear and LoadConfig reports the failure.
  utils::SetRenameForTesting(failingRename);
  Error err = LoadConfig();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("rename"), std::string::npos) << err.message();
  EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(ConfigurationTest, SensitiveValuesLiveInMemoryOnly) {
  ASSERT_FALSE(LoadConfig());
  AppConfig config = GetConfiguration();
  config.Lenguaje = "es";
  config.GlobalVar = std::map<std::string, GlobalVar>{
      {"token", {"s3cr3t-value", true}},
      {"host", {"api.example.test", false}},
  };

  ::testing::internal::CaptureStdout();
  Result<std::string> saved = SaveConfiguration(config);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, "se ha guardado con exito");

  // The diagnostic line names the variables and never shows the sensitive value.
  EXPECT_EQ(out.find("s3cr3t-value"), std::string::npos) << out;
  // The output names the sensitive variable, and non-sensitive values such as the host are shown
  // in full.
  EXPECT_NE(out.find("token"), std::string::npos) << out;
  EXPECT_NE(out.find("api.example.test"), std::string::npos) << out;

  const std::string file = readFile(configFile());
  EXPECT_EQ(file.find("s3cr3t-value"), std::string::npos) << file;
  // A sensitive entry is written with an empty Value but keeps SensitiveData true, so its name and
  // flag survive in the file.
  EXPECT_NE(file.find("    \"token\": {\n      \"Value\": \"\",\n      \"SensitiveData\": true\n    }"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("\"Value\": \"api.example.test\""), std::string::npos) << file;

  // The save does not blank the value in memory; only the file loses it.
  EXPECT_EQ(GetConfiguration().GlobalVar->at("token").Value, "s3cr3t-value");
  EXPECT_EQ(GetConfiguration().Lenguaje, "es");

  // After a restart the value is gone, as in the file.
  SetActive(AppConfig{});
  ASSERT_FALSE(LoadConfig());
  // After a reload the name and flag come back from the file, but the value is empty.
  EXPECT_EQ(GetConfiguration().GlobalVar->at("token").Value, "");
  EXPECT_TRUE(GetConfiguration().GlobalVar->at("token").SensitiveData);
  EXPECT_EQ(GetConfiguration().GlobalVar->at("host").Value, "api.example.test");
}

TEST_F(ConfigurationTest, GlobalVarNullAndEmptyAreWrittenAsSuch) {
  struct Case {
    std::optional<std::map<std::string, GlobalVar>> vars;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "  \"GlobalVar\": null\n}"},
      {std::map<std::string, GlobalVar>{}, "  \"GlobalVar\": {}\n}"},
  };
  for (const Case& c : cases) {
    AppConfig config = DefaultConfig();
    config.GlobalVar = c.vars;
    // SaveConfigActive both writes the file and makes the record active, as the last check in the
    // loop shows.
    ASSERT_FALSE(SaveConfigActive(config));
    const std::string file = readFile(configFile());
    // Guards the substr below, which would throw if the file were shorter than the expected tail.
    ASSERT_GE(file.size(), c.expected.size());
    EXPECT_EQ(file.substr(file.size() - c.expected.size()), c.expected) << file;
    EXPECT_EQ(Active()->GlobalVar.has_value(), c.vars.has_value());
  }
}

// std::string compares characters as unsigned char, so "B" (0x42) sorts before "a" (0x61) and "b",
// and a key starting with byte 0xC3 sorts after all of them.
TEST_F(ConfigurationTest, MapKeysAreWrittenInByteOrder) {
  AppConfig config = DefaultConfig();
  config.ConfigPython.PathDefaultFilePython = std::map<std::string, std::string>{
      {"b", "/b"}, {"B", "/B"}, {"a", "/a"}, {"\xc3\xa9", "/e"}};
  // SaveConfig writes only the file and leaves the active record alone.
  ASSERT_FALSE(SaveConfig(config));
  EXPECT_NE(readFile(configFile()).find("\"PathDefaultFilePython\": {\n"
                                        "      \"B\": \"/B\",\n"
                                        "      \"a\": \"/a\",\n"
                                        "      \"b\": \"/b\",\n"
                                        "      \"\xc3\xa9\": \"/e\"\n"
                                        "    }"),
            std::string::npos)
      << readFile(configFile());
  // SaveConfig alone leaves the active record alone.
  EXPECT_FALSE(Active()->ConfigPython.PathDefaultFilePython.has_value());
}

TEST_F(ConfigurationTest, FailedRenameLeavesTheOldFileAndNoTemporaryFile) {
  ASSERT_FALSE(LoadConfig());
  utils::SetRenameForTesting(failingRename);

  AppConfig config = DefaultConfig();
  config.Lenguaje = "pt";
  ::testing::internal::CaptureStderr();
  Result<std::string> saved = SaveConfiguration(config);
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find("rename"), std::string::npos) << saved.error().message();
  // The failure is also logged on stderr, together with the same message the caller gets.
  EXPECT_NE(log.find("error al guardar configuration"), std::string::npos) << log;
  EXPECT_NE(log.find(saved.error().message()), std::string::npos) << log;
  EXPECT_EQ(readFile(configFile()), kDefaultFile);
  EXPECT_EQ(strayFiles(settingsFolder(), {"config.json"}), std::vector<std::string>{});
  // The new settings are active anyway.
  EXPECT_EQ(GetConfiguration().Lenguaje, "pt");
}

TEST_F(ConfigurationTest, ConcurrentSavesLeaveTheFileAndTheActiveRecordAgreeing) {
  ASSERT_FALSE(LoadConfig());
  constexpr int kThreads = 8;
  constexpr int kSaves = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kSaves; ++i) {
        AppConfig config = DefaultConfig();
        // The value encodes writer and save as t*1000+i: thread 3's fifth save gives 3004, and
        // dividing by 1000 later gives back 3, so the expected letter is 'a'+3.
        config.TimeOutBuilder = t * 1000 + i;
        // 5000 copies of one letter per thread, so a record mixed from two writers would show
        // different letters.
        config.GlobalVar = std::map<std::string, GlobalVar>{{"writer", {std::string(5000, 'a' + t), false}}};
        EXPECT_FALSE(SaveConfigActive(config));
      }
    });
  }
  // A reader keeps whole records while the writers swap them.
  std::thread reader([] {
    for (int i = 0; i < 2000; ++i) {
      // Active hands out a shared_ptr to const, so the reader keeps a whole snapshot even while a
      // writer replaces it.
      std::shared_ptr<const AppConfig> c = Active();
      if (c->GlobalVar) {
        const std::string& v = c->GlobalVar->at("writer").Value;
        EXPECT_EQ(v, std::string(v.size(), v[0]));
      }
    }
  });
  for (std::thread& t : threads) t.join();
  reader.join();

  // What the file holds is what was active after the last save.
  std::shared_ptr<const AppConfig> last = Active();
  AppConfig fromFile;
  {
    // Decoding the file directly, instead of calling LoadConfig, leaves the active record
    // untouched for the comparison.
    Result<std::string> text = utils::ReadFile(configFile().string());
    ASSERT_TRUE(text);
    Result<AppConfig> decoded = json::DecodeText<AppConfig>(*text);
    ASSERT_TRUE(decoded) << decoded.error().message();
    fromFile = *decoded;
  }
  EXPECT_EQ(fromFile.TimeOutBuilder, last->TimeOutBuilder);
  EXPECT_EQ(fromFile.GlobalVar->at("writer").Value, last->GlobalVar->at("writer").Value);
  EXPECT_EQ(fromFile.GlobalVar->at("writer").Value.size(), 5000u);
  EXPECT_EQ(fromFile.GlobalVar->at("writer").Value[0], 'a' + fromFile.TimeOutBuilder / 1000);
  // Even under overlapping saves, no temporary files are left beside config.json.
  EXPECT_EQ(strayFiles(settingsFolder(), {"config.json"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tulvar::configuration
