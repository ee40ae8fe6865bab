// Environments: their own file beside the settings (0600, sensitive values blank),
// the active one over the global variables, and what a restart keeps.
#include "configuration/environments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_env.h"

namespace tulvar::configuration {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;

// Flattens each variable to its value, with " (sensitive)" appended when flagged, so one map
// comparison checks both the values and the flags.
std::map<std::string, std::string> plain(const utils::Variables& vars) {
  std::map<std::string, std::string> out;
  for (const auto& [name, var] : vars) out[name] = var.Value + (var.Sensitive ? " (sensitive)" : "");
  return out;
}

class EnvironmentsTest : public ::testing::Test {
 protected:
  // Every test starts with empty settings and the environments loaded from a fresh folder, where
  // there are none yet.
  void SetUp() override {
    SetActive(AppConfig{});
    ASSERT_FALSE(LoadEnvironments());
  }
  // Saving an empty Environments clears the in-memory ones so later tests do not see them.
  void TearDown() override {
    SetActive(AppConfig{});
    (void)SaveEnvironments(Environments{});
  }

  fs::path folder() const { return temp_.Root() / "xdg" / "MervaleTulvar"; }

  // Only dev has a TOKEN, and it is sensitive; prod lacks it, so resolving with prod falls back to
  // the global token.
  static Environments twoEnvironments() {
    Environments envs;
    envs.Active = "dev";
    envs.Items = std::map<std::string, Environment>{
        {"dev", {std::map<std::string, GlobalVar>{{"BASE_URL", {"http://dev", false}}, {"TOKEN", {"dev-s3cret", true}}}}},
        {"prod", {std::map<std::string, GlobalVar>{{"BASE_URL", {"http://prod", false}}}}},
    };
    return envs;
  }

  testing::TempHome temp_{"tulvar-envs"};
};

TEST_F(EnvironmentsTest, TheActiveEnvironmentGoesOverTheGlobalVariables) {
  AppConfig settings;
  settings.GlobalVar = std::map<std::string, GlobalVar>{
      {"BASE_URL", {"http://global", false}}, {"ONLY_GLOBAL", {"g", false}}, {"TOKEN", {"global-token", true}}};
  Environments envs = twoEnvironments();

  // dev supplies BASE_URL and TOKEN, with TOKEN keeping its sensitive flag; ONLY_GLOBAL comes from
  // the globals, which dev does not define.
  EXPECT_EQ(plain(ResolveVariables(settings, envs)),
            (std::map<std::string, std::string>{
                {"BASE_URL", "http://dev"}, {"ONLY_GLOBAL", "g"}, {"TOKEN", "dev-s3cret (sensitive)"}}));
  envs.Active = "prod";
  EXPECT_EQ(plain(ResolveVariables(settings, envs)),
            (std::map<std::string, std::string>{
                {"BASE_URL", "http://prod"}, {"ONLY_GLOBAL", "g"}, {"TOKEN", "global-token (sensitive)"}}));
  envs.Active = "";
  EXPECT_EQ(plain(ResolveVariables(settings, envs))["BASE_URL"], "http://global");
  envs.Active = "gone";  // an active name without its environment: the globals alone
  EXPECT_EQ(plain(ResolveVariables(settings, envs))["BASE_URL"], "http://global");

  // A name given explicitly overrides envs.Active; an unknown explicit name is an error, while an
  // unknown Active name falls back to the globals without one.
  Result<utils::Variables> named = ResolveVariables(settings, envs, "dev");
  ASSERT_TRUE(named);
  EXPECT_EQ(plain(*named)["BASE_URL"], "http://dev");
  EXPECT_EQ(ResolveVariables(settings, envs, "staging").error().message(), "no existe el entorno \"staging\"");

  // A sensitive variable without a value (after a restart) defines nothing, and does
  // not let a lower layer's value through either.
  (*envs.Items)["dev"].Variables->at("TOKEN").Value = "";
  envs.Active = "dev";
  // Neither dev's empty value nor the global "global-token" is used; the name drops out of the
  // result entirely.
  EXPECT_EQ(plain(ResolveVariables(settings, envs)).count("TOKEN"), 0u);
}

TEST_F(EnvironmentsTest, SavedBesideTheSettingsWithoutSensitiveValuesAndRestoredAfterARestart) {
  // The save also replaces the environments in memory, which still hold the sensitive value.
  Result<std::string> saved = SaveEnvironments(twoEnvironments());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, "se ha guardado con exito");

  const fs::path file = folder() / "environments.json";
  EXPECT_EQ(modeOf(file), 0600u);
  const std::string text = readFile(file);
  EXPECT_EQ(text.find("dev-s3cret"), std::string::npos) << text;
  // Keys appear in the order Active, then Environments; environment and variable names are sorted,
  // and the sensitive value is written empty with its flag kept.
  EXPECT_EQ(text,
            "{\n"
            "  \"Active\": \"dev\",\n"
            "  \"Environments\": {\n"
            "    \"dev\": {\n"
            "      \"Variables\": {\n"
            "        \"BASE_URL\": {\n"
            "          \"Value\": \"http://dev\",\n"
            "          \"SensitiveData\": false\n"
            "        },\n"
            "        \"TOKEN\": {\n"
            "          \"Value\": \"\",\n"
            "          \"SensitiveData\": true\n"
            "        }\n"
            "      }\n"
            "    },\n"
            "    \"prod\": {\n"
            "      \"Variables\": {\n"
            "        \"BASE_URL\": {\n"
            "          \"Value\": \"http://prod\",\n"
            "          \"SensitiveData\": false\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_FALSE(fs::exists(folder() / "config.json")) << "the settings file is not touched";
  // In memory the sensitive value stays until the program ends.
  EXPECT_EQ(ActiveEnvironments()->Items->at("dev").Variables->at("TOKEN").Value, "dev-s3cret");

  // Switching keeps the values in memory and writes the new choice.
  ASSERT_TRUE(SetActiveEnvironment("prod"));
  EXPECT_EQ(ActiveEnvironments()->Active, "prod");
  EXPECT_EQ(ActiveEnvironments()->Items->at("dev").Variables->at("TOKEN").Value, "dev-s3cret");
  EXPECT_NE(readFile(file).find("\"Active\": \"prod\""), std::string::npos);
  // An unknown name is refused and the previous choice stays active.
  EXPECT_EQ(SetActiveEnvironment("staging").error().message(), "no existe el entorno \"staging\"");
  EXPECT_EQ(ActiveEnvironments()->Active, "prod");
  // An empty name is accepted: no environment is active.
  ASSERT_TRUE(SetActiveEnvironment(""));

  // A restart reads the file back: the sensitive value is gone, its name stays.
  ASSERT_FALSE(LoadEnvironments());
  const GlobalVar token = ActiveEnvironments()->Items->at("dev").Variables->at("TOKEN");
  EXPECT_EQ(token.Value, "");
  EXPECT_TRUE(token.SensitiveData);
  EXPECT_EQ(ActiveEnvironments()->Items->at("prod").Variables->at("BASE_URL").Value, "http://prod");
}

TEST_F(EnvironmentsTest, AFileThatDoesNotReadIsKeptAsideAndNothingIsActive) {
  testing::writeFile(folder() / "environments.json", "{\"Active\": 3");
  // A file that cannot be read is not an error; it is moved aside and loading goes on with no
  // environments.
  ASSERT_FALSE(LoadEnvironments());
  EXPECT_EQ(ActiveEnvironments()->Active, "");
  EXPECT_FALSE(ActiveEnvironments()->Items.has_value());
  EXPECT_EQ(readFile(folder() / "environments.json.corrupt"), "{\"Active\": 3");
  // The aside copy stays private, since it may hold variable values.
  EXPECT_EQ(modeOf(folder() / "environments.json.corrupt"), 0600u);
}

}  // namespace
}  // namespace tulvar::configuration
