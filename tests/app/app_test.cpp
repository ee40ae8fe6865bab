// The App's lifecycle hooks, its RunEndpoint wrapper, and the start-up sequence that
// both programs share: settings first, then the Python runner, then the shell.
#include "app/app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/startup.h"
#include "configuration/configuration.h"
#include "json/json.h"
#include "support/test_env.h"

namespace tulvar::app {
namespace {

namespace fs = std::filesystem;

// Counts Maximise calls, so tests can check how many times startup and shutdown call it.
class CountingContext final : public ShellContext {
 public:
  void Maximise() override { ++maximised; }
  int maximised = 0;
};

class AppTest : public ::testing::Test {
 protected:
  // The active configuration is reset before and after each test, so no test sees another's
  // settings.
  void SetUp() override { configuration::SetActive(configuration::AppConfig{}); }
  void TearDown() override { configuration::SetActive(configuration::AppConfig{}); }

  testing::TempHome temp_{"tulvar-app"};
  fs::path root_ = temp_.Root();
};

TEST_F(AppTest, StartupKeepsTheContextAndMaximisesOnce) {
  App app;
  CountingContext context;
  // ctx is null until startup, which keeps the context's address and maximises once. shutdown
  // changes neither.
  EXPECT_EQ(app.ctx, nullptr);
  app.startup(context);
  EXPECT_EQ(app.ctx, &context);
  EXPECT_EQ(context.maximised, 1);
  app.shutdown(context);
  EXPECT_EQ(app.ctx, &context);
  EXPECT_EQ(context.maximised, 1);
}

TEST_F(AppTest, RunEndpointLogsAFailureAndStillAnswers) {
  App app;
  models::Nodes node;
  node.ID = "n1";
  node.Type = "EndPoint";
  // An empty url makes the run fail before any request is sent.
  node.Config = json::Value{{"method", "GET"}, {"url", ""}};
  ::testing::internal::CaptureStderr();
  json::Value answer = app.RunEndpoint(node);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The failure is answered as a value carrying ok false, status 400 and the message as data, and
  // it is also logged with the word error.
  EXPECT_EQ(json::Write(answer).value(), R"({"data":"URL cannot be empty","ok":false,"status":400})");
  EXPECT_NE(log.find("error"), std::string::npos) << log;
  EXPECT_NE(log.find("URL cannot be empty"), std::string::npos) << log;
}

TEST_F(AppTest, FirstStartWritesTheDefaultsAndPutsTheRunnerInPlaceBeforeTheShell) {
  const fs::path runner = root_ / "home" / ".tulvar" / "python" / "py_running.py";
  bool ran = false;
  // Start hands the App to the callback in place of the shell. By then the config file and the
  // runner script exist, the defaults are active, and ctx is still null.
  int status = Start([&](App& app) -> Error {
    ran = true;
    EXPECT_EQ(app.ctx, nullptr);  // the shell has not started it yet
    EXPECT_TRUE(fs::exists(root_ / "xdg" / "MervaleTulvar" / "config.json"));
    EXPECT_TRUE(fs::exists(runner));
    const configuration::AppConfig active = app.GetConfiguration();
    EXPECT_EQ(active.Lenguaje, "en");
    EXPECT_EQ(active.ConfigPython.PyRunner, runner.string());
    return {};
  });
  EXPECT_TRUE(ran);
  // An empty Error from the callback gives exit status 0.
  EXPECT_EQ(status, 0);
}

TEST_F(AppTest, UnreadableSettingsEndTheStartBeforeAnythingElse) {
  // The settings folder cannot be made under a regular file.
  std::ofstream(root_ / "xdg-file") << "x";
  ::setenv("XDG_CONFIG_HOME", (root_ / "xdg-file").c_str(), 1);
  bool ran = false;
  ::testing::internal::CaptureStderr();
  int status = Start([&](App&) -> Error {
    ran = true;
    return {};
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The failed settings load gives status 1 and logs something. The callback never runs and no
  // runner folder is made.
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(log.empty());
  EXPECT_FALSE(fs::exists(root_ / "home" / ".tulvar")) << "the runner was extracted after a failed load";
}

TEST_F(AppTest, AShellFailureIsLoggedAndGivesStatusOne) {
  ::testing::internal::CaptureStderr();
  // The callback's error text is logged and the status is 1.
  int status = Start([](App&) -> Error { return Fail("no se pudo abrir la ventana"); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(log.find("no se pudo abrir la ventana"), std::string::npos) << log;
}

}  // namespace
}  // namespace tulvar::app
