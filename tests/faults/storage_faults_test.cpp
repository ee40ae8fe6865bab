// The settings file and the collections file when the disk does not cooperate: a
// folder where the file should be, a path that runs through a regular file, a file
// that cannot be read, and a disk that fills up during the write. Every case ends in
// an error that names the cause, and never in a lost, half-written or stray file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/api_collections.h"
#include "configuration/configuration.h"
#include "faults/fault_env.h"
#include "json/json.h"

namespace tulvar {
namespace {

using testing::Entries;
using testing::ReadBytes;
using testing::ScopedEnv;
using testing::ScopedFullDisk;
using testing::TempDir;
using testing::TempHome;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Error texts are checked by fragment, so a test passes whatever path or prefix surrounds the
// operating system's reason (for example "Is a directory").
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- settings ----

class SettingsFaults : public ::testing::Test {
 protected:
  // A save updates the active configuration even when its write fails (see the check after the
  // failed save below), so each test starts from a default-constructed AppConfig.
  void SetUp() override { configuration::SetActive(configuration::AppConfig{}); }
  // Reset again so a language set by a failed save here does not reach the next test.
  void TearDown() override { configuration::SetActive(configuration::AppConfig{}); }

  // XDG_CONFIG_HOME is unset by the fixture, so the tests expect the settings under HOME/.config;
  // the test that sets XDG_CONFIG_HOME never calls folder().
  fs::path folder() const { return home_.path() / ".config" / "MervaleTulvar"; }
  fs::path file() const { return folder() / "config.json"; }

  // Starts from DefaultConfig rather than AppConfig{}, so only Lenguaje differs from a default
  // save, and the chosen language shows up in the written file as a quoted string.
  configuration::AppConfig withLanguage(const std::string& language) {
    configuration::AppConfig config = configuration::DefaultConfig();
    config.Lenguaje = language;
    return config;
  }

  TempDir home_;
  // Members are built in declaration order, so home_ must stay above this line, because the
  // initializer reads home_.path(). They are destroyed in reverse, so HOME is restored before the
  // folder is removed.
  ScopedEnv homeEnv_{"HOME", home_.path().string()};
  // With nullopt the variable is removed for the test, so the location comes from HOME alone.
  ScopedEnv xdgEnv_{"XDG_CONFIG_HOME", std::nullopt};
};

// Both loading and saving must fail with the operating system's EISDIR text. The folder and what
// it holds must survive, and no second name may appear beside it.
TEST_F(SettingsFaults, AFolderWhereTheFileShouldBe) {
  // create_directories on file() makes config.json itself a directory.
  fs::create_directories(file());
  // A file inside shows afterwards that the directory was not removed or replaced to make room for
  // a settings file.
  WriteBytes(file() / "inside", "kept");

  // An Error converts to true when it holds a failure, so ASSERT_TRUE here requires the load to
  // fail.
  Error loaded = configuration::LoadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(contains(loaded.message(), "config.json")) << loaded.message();
  EXPECT_TRUE(contains(loaded.message(), "Is a directory")) << loaded.message();

  Result<std::string> saved = configuration::SaveConfiguration(withLanguage("pt"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(contains(saved.error().message(), "Is a directory")) << saved.error().message();
  // The failed save still takes effect for this process, as a save does.
  EXPECT_EQ(configuration::Active()->Lenguaje, "pt");

  // A save that leaves a temporary file behind would add a second name to the folder and fail the
  // Entries check.
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(ReadBytes(file() / "inside"), "kept");
  EXPECT_EQ(Entries(folder()), (std::set<std::string>{"config.json"})) << "no temporary file is left";
}

// XDG_CONFIG_HOME points at a regular file, so every settings path below it runs through a
// non-directory and the system call fails with ENOTDIR.
TEST_F(SettingsFaults, ASettingsFolderUnderARegularFile) {
  const fs::path blocker = home_.path() / "not-a-folder";
  WriteBytes(blocker, "a file");
  // This local override is restored at the end of the test, before the fixture's own ScopedEnv
  // restores the original value.
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker.string());

  Error loaded = configuration::LoadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(contains(loaded.message(), "Not a directory")) << loaded.message();
  Result<std::string> saved = configuration::SaveConfiguration(withLanguage("es"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(contains(saved.error().message(), "Not a directory")) << saved.error().message();
  // The blocker keeps its bytes, so the save did not delete or rewrite it to create a folder
  // there.
  EXPECT_EQ(ReadBytes(blocker), "a file");
}

TEST_F(SettingsFaults, AnUnreadableFileStopsTheStartInsteadOfBeingReplaced) {
  // Root ignores permission bits, so the open would succeed and the test could not fail the way it
  // means to.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root; the folder case covers read failures";
  // The first load on an empty home writes the settings file without error. The next line reads
  // that file as the baseline.
  ASSERT_FALSE(configuration::LoadConfig());
  const std::string before = ReadBytes(file());
  // With no permission bits the next load cannot open the file.
  fs::permissions(file(), fs::perms::none);
  Error loaded = configuration::LoadConfig();
  // Read and write are restored before any ASSERT can return from the test, so ReadBytes below and
  // the removal of the temporary folder still work.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(contains(loaded.message(), "Permission denied")) << loaded.message();
  // The file is unchanged byte for byte, so the load did not replace the unreadable file with
  // defaults.
  EXPECT_EQ(ReadBytes(file()), before);
}

TEST_F(SettingsFaults, AFullDiskKeepsTheOldFileWhole) {
  // This first save, made with room on the disk, fixes the "es" baseline that the failed save must
  // leave intact.
  ASSERT_TRUE(configuration::SaveConfiguration(withLanguage("es")));
  const std::string before = ReadBytes(file());
  ASSERT_TRUE(contains(before, "\"es\""));
  {
    // Writes fail with ENOSPC only inside this block. Closing it before the checks below lets the
    // final save succeed.
    ScopedFullDisk full;
    Result<std::string> saved = configuration::SaveConfiguration(withLanguage("pt"));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(contains(saved.error().message(), "No space left on device")) << saved.error().message();
    EXPECT_EQ(configuration::Active()->Lenguaje, "pt");
  }
  // The old file survives whole, so a failed write never truncated or partly replaced it.
  EXPECT_EQ(ReadBytes(file()), before);
  EXPECT_EQ(Entries(folder()), (std::set<std::string>{"config.json"})) << "no temporary file is left";

  // With room again the same save goes through.
  ASSERT_TRUE(configuration::SaveConfiguration(withLanguage("pt")));
  EXPECT_TRUE(contains(ReadBytes(file()), "\"pt\""));
}

TEST_F(SettingsFaults, AFullDiskAtFirstStartStopsTheStart) {
  ScopedFullDisk full;
  Error loaded = configuration::LoadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(contains(loaded.message(), "No space left on device")) << loaded.message();
  // Neither the settings file nor any temporary file is left; the folder holds no names at all.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(Entries(folder()).empty()) << "no temporary file is left";
}

TEST_F(SettingsFaults, ACorruptFileIsNeverLostToAFullDisk) {
  // An unterminated object: it cannot be parsed, yet it is the user's only copy of the settings.
  WriteBytes(file(), "{\"Lenguaje\": \"es\", oops");
  {
    ScopedFullDisk full;
    // The start goes on with what could be read; the user's text stays where it was.
    EXPECT_FALSE(configuration::LoadConfig());
  }
  // The exact bytes stay, so the load neither rewrote the file with defaults nor, as the next line
  // shows, moved it to another name.
  EXPECT_EQ(ReadBytes(file()), "{\"Lenguaje\": \"es\", oops");
  EXPECT_EQ(Entries(folder()), (std::set<std::string>{"config.json"}));
}

// ---- collections ----

class CollectionsFaults : public ::testing::Test {
 protected:
  // The collections file sits in the data folder of the temporary home made by TempHome.
  fs::path file() const { return home_.DataFolder() / "collections.json"; }

  // Builds an EndPoint node whose Config carries meta.collectionId "c1". The tests later look it
  // up as LoadEndpointApiClient("c1", id).
  models::Nodes request(const std::string& id) {
    models::Nodes node;
    node.ID = id;
    node.Type = "EndPoint";
    node.Name = "request " + id;
    Result<json::Value> config = json::Parse(R"({"method":"GET","url":"http://127.0.0.1/x","meta":{"collectionId":"c1"}})");
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(config);
    // On a parse failure Config keeps its default, rather than the code dereferencing a failed
    // Result.
    if (config) node.Config = *config;
    return node;
  }

  std::vector<models::ApiCollection> oneCollection() {
    models::ApiCollection c;
    c.ID = "c1";
    c.Name = "C";
    c.Items.emplace();
    return {c};
  }

  // The name is used for the temporary home. Data() is the path the folder-through-a-file test
  // overwrites with a regular file.
  TempHome home_{"tulvar-collections-faults"};
};

TEST_F(CollectionsFaults, AFolderWhereTheFileShouldBe) {
  // collections.json itself becomes a directory.
  fs::create_directories(file());

  // All three entry points (save one request, load one request, replace the whole list) must
  // report EISDIR rather than fail silently or succeed.
  Result<json::Value> saved = app::SaveEndpointApiClient(request("r1"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(contains(saved.error().message(), "Is a directory")) << saved.error().message();
  Result<json::Value> loaded = app::LoadEndpointApiClient("c1", "r1");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(contains(loaded.error().message(), "Is a directory")) << loaded.error().message();
  Result<json::Value> replaced = app::SaveApiCollections(oneCollection());
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(contains(replaced.error().message(), "Is a directory")) << replaced.error().message();

  EXPECT_TRUE(fs::is_directory(file()));
  // Only the directory's own name is in the data folder, so no save left a temporary file.
  EXPECT_EQ(Entries(file().parent_path()), (std::set<std::string>{"collections.json"}));
}

TEST_F(CollectionsFaults, AFolderPathThroughARegularFile) {
  // A regular file at Data() makes the path to collections.json pass through a non-directory, so
  // saves fail with ENOTDIR.
  WriteBytes(home_.Data(), "a file");

  Result<json::Value> saved = app::SaveEndpointApiClient(request("r1"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(contains(saved.error().message(), "Not a directory")) << saved.error().message();
  Result<json::Value> replaced = app::SaveApiCollections(oneCollection());
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(contains(replaced.error().message(), "Not a directory")) << replaced.error().message();
  // A file that cannot even be looked at holds no request.
  Result<json::Value> loaded = app::LoadEndpointApiClient("c1", "r1");
  // Unlike the folder case, loading here succeeds, with a null value meaning "no such request".
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->is_null());
  // The blocking file keeps its content, so no save removed it to create a folder.
  EXPECT_EQ(ReadBytes(home_.Data()), "a file");
}

TEST_F(CollectionsFaults, AnUnreadableFileIsNotOverwritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root; the folder case covers read failures";
  // Saving r1 with normal permissions creates the file that the next save must not destroy.
  ASSERT_TRUE(app::SaveEndpointApiClient(request("r1")));
  const std::string before = ReadBytes(file());
  fs::permissions(file(), fs::perms::none);
  Result<json::Value> saved = app::SaveEndpointApiClient(request("r2"));
  // Permissions are restored before the ASSERT, so the byte comparison and the cleanup of the
  // temporary home can still read the file.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(contains(saved.error().message(), "Permission denied")) << saved.error().message();
  // The save of r2 failed with the permission error and left r1's file exactly as it was.
  EXPECT_EQ(ReadBytes(file()), before);
}

TEST_F(CollectionsFaults, AFullDiskKeepsTheOldFileWhole) {
  ASSERT_TRUE(app::SaveEndpointApiClient(request("r1")));
  const std::string before = ReadBytes(file());
  {
    ScopedFullDisk full;
    // A single-request save and a whole-list replacement must each fail with ENOSPC.
    Result<json::Value> saved = app::SaveEndpointApiClient(request("r2"));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(contains(saved.error().message(), "No space left on device")) << saved.error().message();
    Result<json::Value> replaced = app::SaveApiCollections(oneCollection());
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(contains(replaced.error().message(), "No space left on device")) << replaced.error().message();
  }
  // With the disk usable again, the old file is intact and no temporary file is left beside it.
  EXPECT_EQ(ReadBytes(file()), before);
  EXPECT_EQ(Entries(file().parent_path()), (std::set<std::string>{"collections.json"}));
  // r1, saved before the disk filled, still loads as an object.
  Result<json::Value> loaded = app::LoadEndpointApiClient("c1", "r1");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->is_object());
  // r2 never reached the disk. Its lookup succeeds with null, which is how an absent request is
  // reported.
  Result<json::Value> missing = app::LoadEndpointApiClient("c1", "r2");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
}

}  // namespace
}  // namespace tulvar
