// Extraction of the carried runner at start and the runner path it puts into the
// active configuration.
#include "app/python_scripts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/embedded_python.h"
#include "configuration/configuration.h"
#include "controller/python_internal.h"
#include "support/test_env.h"

namespace tulvar::app {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

class PythonScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override { configuration::SetActive(configuration::AppConfig{}); }
  void TearDown() override { configuration::SetActive(configuration::AppConfig{}); }

  fs::path runnerFolder() const { return home_ / ".tulvar" / "python"; }

  testing::TempHome temp_{"tulvar-app"};
  fs::path root_ = temp_.Root();
  fs::path home_ = temp_.Home();
};

TEST_F(PythonScriptsTest, CarriedRunnerIsTheOneInTheSourceTree) {
  const std::string source = readFile(fs::path(TULVAR_SOURCE_DIR) / "python" / "py_running.py");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(EmbeddedRunnerScript(), source);
}

TEST_F(PythonScriptsTest, ExtractionPutsTheProgramsRunnerInPlaceAtEveryStart) {
  Result<std::string> folder = extractPythonScripts();
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, runnerFolder().string());
  EXPECT_EQ(readFile(runnerFolder() / "py_running.py"), EmbeddedRunnerScript());
  EXPECT_EQ(modeOf(runnerFolder()), 0755u);
  EXPECT_EQ(modeOf(home_ / ".tulvar"), 0755u);
  EXPECT_EQ(modeOf(runnerFolder() / "py_running.py"), 0755u);

  // The program's own copy is left as it is: the same file, not written again.
  const fs::path runner = runnerFolder() / "py_running.py";
  struct stat before {}, after {};
  ASSERT_EQ(::stat(runner.c_str(), &before), 0);
  ASSERT_TRUE(extractPythonScripts());
  ASSERT_EQ(::stat(runner.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A changed copy on disk is replaced by the program's own: a changed content, a
  // changed mode, or both.
  for (const std::string& content : {std::string("print('tampered')\n"), std::string(EmbeddedRunnerScript())}) {
    writeFile(runner, content);
    ASSERT_EQ(::chmod(runner.c_str(), 0600), 0);
    ASSERT_TRUE(extractPythonScripts());
    EXPECT_EQ(readFile(runner), EmbeddedRunnerScript());
    EXPECT_EQ(modeOf(runner), 0755u);
  }
  writeFile(runner, std::string(EmbeddedRunnerScript()) + "#");
  ASSERT_EQ(::chmod(runner.c_str(), 0755), 0);
  ASSERT_TRUE(extractPythonScripts());
  EXPECT_EQ(readFile(runner), EmbeddedRunnerScript());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(runnerFolder())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(PythonScriptsTest, FolderThatCannotBeCreatedIsReported) {
  writeFile(home_ / ".tulvar", "a file where the folder should be");
  Result<std::string> folder = extractPythonScripts();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message().rfind("error creando carpeta python: ", 0), 0u) << folder.error().message();

  // The start goes on with the bare runner name.
  InstallPythonRunner();
  EXPECT_EQ(configuration::Active()->ConfigPython.PyRunner, "py_running.py");
}

TEST_F(PythonScriptsTest, FirstStartRunsPythonThroughTheExtractedRunner) {
  ASSERT_FALSE(configuration::LoadConfig());
  // A runner path saved by the user is kept in the file and replaced in memory at start.
  configuration::AppConfig config = configuration::GetConfiguration();
  config.ConfigPython.PyRunner = "/elsewhere/py_running.py";
  config.ConfigPython.PathInterpret = "/usr/bin/python3";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(configuration::SaveConfiguration(config));
  ::testing::internal::GetCapturedStdout();

  configuration::SetActive(configuration::AppConfig{});
  ASSERT_FALSE(configuration::LoadConfig());
  InstallPythonRunner();
  const std::string runner = (runnerFolder() / "py_running.py").string();
  EXPECT_EQ(configuration::Active()->ConfigPython.PyRunner, runner);
  EXPECT_NE(readFile(root_ / "xdg" / "MervaleTulvar" / "config.json").find("\"PyRunner\": \"/elsewhere/py_running.py\""),
            std::string::npos);

  writeFile(root_ / "calc.py", "def main(p):\n    return {'got': p}\n");
  controller::NodeOutput out = controller::RunPython((root_ / "calc.py").string(), R"({"b": 2, "a": 1.0})");
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Text, "{\"got\": {\"a\": 1, \"b\": 2}}\n");
}

}  // namespace
}  // namespace tulvar::app
