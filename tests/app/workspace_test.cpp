// The builder's workspace file: where it lives, its exact form and mode, reading it
// back, and a file that cannot be read kept aside instead of being lost.
#include "app/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "support/test_env.h"

namespace tulvar::app {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// Two tabs as the page sends them; the first holds a token in a node's config.
Workspace sample() {
  // Decoding the page's text with the same codec the save uses gives a Workspace exactly as the
  // page would send it, so later tests can compare by re-encoding; the y of 80.5 is there to show
  // that a fractional coordinate survives a round trip.
  Result<Workspace> w = json::DecodeText<Workspace>(R"({
    "tabs": [
      {"name": "Usuarios", "description": "alta", "language": "es",
       "nodes": [{"id": "start-1", "type": "Start", "name": "Start", "description": "", "x": 30, "y": 80.5,
                  "config": {"payload": "{\"a\":1}"}},
                 {"id": "ep-1", "type": "EndPoint", "name": "Alta", "description": "", "x": 250, "y": 90,
                  "config": {"method": "POST", "url": "https://api.example/u", "auth": {"type": "bearer", "bearerToken": "tok-123"}}}],
       "edges": [{"id": "e1", "from": "start-1", "to": "ep-1", "fromPort": "right", "toPort": "left"}]},
      {"name": "Proyecto 2", "description": "", "nodes": [], "edges": []}
    ],
    "current": 1
  })");
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; on a failed decode an empty Workspace comes back and the calling test fails on its own
  // checks.
  EXPECT_TRUE(w) << w.error().message();
  return w ? *w : Workspace{};
}

// Each test gets a temporary home with XDG_DATA_HOME pointed at its "data" folder, so File() is
// the exact path that LoadWorkspace and SaveWorkspace use.
class WorkspaceTest : public ::testing::Test {
 protected:
  fs::path DataDir() const { return home_.Root() / "data"; }
  fs::path File() const { return DataDir() / "tulvar" / kWorkspaceFileName; }
  // The path a file that cannot be read is expected under: the workspace path with ".corrupt"
  // appended.
  fs::path Aside() const { return File().string() + ".corrupt"; }

  testing::TempHome home_;
  // Members are built in declaration order, so home_ already exists when this initializer calls
  // its Root().
  testing::ScopedEnv data_{"XDG_DATA_HOME", (home_.Root() / "data").string()};
};

TEST_F(WorkspaceTest, NothingStoredAtAFirstStart) {
  // A first start is a success holding no value, not an error, and reading alone must not create
  // the file.
  Result<std::optional<Workspace>> loaded = LoadWorkspace();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(WorkspaceTest, ASavedWorkspaceReadsBackAsItWasForItsOwnerOnly) {
  ASSERT_FALSE(SaveWorkspace(sample()));
  EXPECT_EQ(modeOf(File()), 0600) << "node configs may hold tokens";
  // Only the file is private; the folder it sits in is created with the usual 0755.
  EXPECT_EQ(modeOf(File().parent_path()), 0755);

  // The file form: indented, fields in order, the page's own nodes kept whole, keys it
  // does not keep (a tab's language) dropped.
  const std::string text = readFile(File());
  // rfind(prefix, 0) == 0 is a starts-with test: two-space indentation per level, with "tabs" as
  // the first key and the first tab's name as its first field.
  EXPECT_EQ(text.rfind("{\n  \"tabs\": [\n    {\n      \"name\": \"Usuarios\",", 0), 0u) << text;
  EXPECT_EQ(text.find("language"), std::string::npos);
  EXPECT_NE(text.find("\"current\": 1"), std::string::npos);

  Result<std::optional<Workspace>> loaded = LoadWorkspace();
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  // Comparing the re-encoded texts checks every field at once, including the nodes kept as raw
  // json::Value.
  Result<std::string> again = json::Encode(**loaded);
  Result<std::string> expected = json::Encode(sample());
  ASSERT_TRUE(again && expected);
  EXPECT_EQ(*again, *expected);
  const json::Value& endpoint = (*loaded)->Tabs[0].Nodes[1];
  EXPECT_EQ(endpoint["id"], "ep-1");
  EXPECT_EQ(endpoint["config"]["auth"]["bearerToken"], "tok-123");
  EXPECT_EQ((*loaded)->Tabs[0].Nodes[0]["y"], 80.5);
}

TEST_F(WorkspaceTest, ASaveReplacesTheWholeFile) {
  ASSERT_FALSE(SaveWorkspace(sample()));
  Workspace one;
  // Designated initializers must follow the declaration order of WorkspaceTab's fields.
  one.Tabs.push_back(WorkspaceTab{.Name = "Solo", .Description = "", .Nodes = {}, .Edges = {}});
  ASSERT_FALSE(SaveWorkspace(one));
  Result<std::optional<Workspace>> loaded = LoadWorkspace();
  ASSERT_TRUE(loaded && loaded->has_value());
  ASSERT_EQ((*loaded)->Tabs.size(), 1u);
  EXPECT_EQ((*loaded)->Tabs[0].Name, "Solo");
  // A fresh Workspace has Current 0; after the sample's 1 was saved, this shows that nothing of
  // the first file is merged into the second.
  EXPECT_EQ((*loaded)->Current, 0);
}

TEST_F(WorkspaceTest, AFileThatCannotBeReadIsKeptAsideAndCountsAsNone) {
  struct Case {
    const char* name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"cut short by a crash of another writer", R"({"tabs": [{"name": "a", "nodes": [)"},
      {"not JSON", "tabs: ninguna"},
      {"tabs not a list", R"({"tabs": {"name": "a"}, "current": 0})"},
      {"a tab that is no object", R"({"tabs": ["a"], "current": 0})"},
      {"nodes not a list", R"({"tabs": [{"name": "a", "nodes": "x", "edges": []}], "current": 0})"},
      {"current past the tabs", R"({"tabs": [{"name": "a", "nodes": [], "edges": []}], "current": 3})"},
      {"current below zero", R"({"tabs": [], "current": -1})"},
  };
  // Each case writes the bad file again, because the previous load moved it away; the aside copy
  // is replaced each time, so the check below sees only the current case's bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(File(), c.content);
    Result<std::optional<Workspace>> loaded = LoadWorkspace();
    // A file that cannot be read is not an error for the caller: the load succeeds with no
    // workspace, as at a first start.
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(readFile(Aside()), c.content) << "the user's bytes are kept as they were";
  }
  // The program goes on: the next save makes a good file again, the kept one stays.
  ASSERT_FALSE(SaveWorkspace(sample()));
  Result<std::optional<Workspace>> loaded = LoadWorkspace();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_TRUE(fs::exists(Aside()));
}

TEST_F(WorkspaceTest, AWorkspaceThatIsNotWholeIsNotSaved) {
  ASSERT_FALSE(SaveWorkspace(sample()));
  Workspace bad = sample();
  // With two tabs the valid indexes are 0 and 1, so 2 is out of range.
  bad.Current = 2;
  Error e = SaveWorkspace(bad);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "pestaña actual fuera de rango: 2");
  Result<std::optional<Workspace>> loaded = LoadWorkspace();
  ASSERT_TRUE(loaded && loaded->has_value());
  // The check happens before anything is written, so the file from the first save keeps its
  // Current of 1.
  EXPECT_EQ((*loaded)->Current, 1) << "the stored workspace is left as it was";
}

TEST_F(WorkspaceTest, TheDataFolderFollowsXdgOrHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"absolute XDG_DATA_HOME", (home_.Root() / "xdg-data").string(), home_.Root() / "xdg-data"},
      {"unset", std::nullopt, home_.Home() / ".local/share"},
      {"empty", std::string(), home_.Home() / ".local/share"},
      {"relative, which the rule ignores", std::string("relative/data"), home_.Home() / ".local/share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each case sets its own XDG_DATA_HOME before saving; a nullopt
    // case stands for an unset variable.
    testing::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ASSERT_FALSE(SaveWorkspace(sample()));
    EXPECT_TRUE(fs::exists(c.expected / "tulvar" / kWorkspaceFileName));
  }
}

}  // namespace
}  // namespace tulvar::app
