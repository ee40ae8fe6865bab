// The desktop shell in a real web view (run under Xvfb): the bridge object as a page of
// the app sees it, results and error texts through it, overlapping calls, the files
// served from memory and the refusal of foreign navigation.
#include <gtest/gtest.h>
#include <httplib.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/runs.h"
#include "configuration/configuration.h"
#include "json/json.h"
#include "shell/bridge.h"
#include "shell/desktop.h"

namespace tulvar::shell {
namespace {

namespace fs = std::filesystem;

// The page under test: first.js (a classic script) looks for the bridge before any module
// runs, the inline script must be stopped by the page's policy, and test.js drives the
// calls and sends its findings back as the path of one last request.
constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; object-src 'none'";
constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title>
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self'; object-src 'none'">
<script src="/bridge.js"></script>
<script src="/first.js"></script>
<script>window.inlineRan = true;</script>
<script type="module" src="/test.js"></script>
</head><body><p>bridge test</p></body></html>)";

constexpr const char* kWorkspace =
    R"([{"tabs":[{"name":"Alpha","description":"<b>&","nodes":[{"id":"s1","type":"Start","config":{"__proto__":{"x":1},"payload":"\u2028"}}],"edges":[]}],"current":0}])";

constexpr const char* kFirst =
    "window.bridgeAtFirstScript = typeof window.tulvar === 'object' && typeof window.tulvar.RunFlow === 'function';\n";

std::string testScript(int port) {
  const std::string foreign = "http://127.0.0.1:" + std::to_string(port);
  return R"JS(
const foreign = ')JS" + foreign + R"JS(';
const report = {};
const settle = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, isError: error instanceof Error, message: error && error.message };
  }
};
const node = (url) => ({ id: 'n1', type: 'EndPoint', config: { method: 'GET', url } });

async function run() {
  report.bridgeAtFirstScript = window.bridgeAtFirstScript === true;
  report.methods = Object.keys(window.tulvar || {});
  report.frozen = Object.isFrozen(window.tulvar);
  report.inlineRan = window.inlineRan === true;
  report.secure = window.isSecureContext;
  report.origin = location.origin;
  try {
    localStorage.setItem('tulvar-theme', 'dark');
    report.storage = localStorage.getItem('tulvar-theme');
  } catch (error) {
    report.storage = 'error: ' + error.message;
  }

  // A foreign page must never get the window: the attempt comes first so that the calls
  // below give a refused navigation plenty of time to show up at the server.
  const link = document.createElement('a');
  link.href = foreign + '/nav';
  document.body.appendChild(link);
  link.click();

  const index = await fetch('/index.html');
  report.indexType = index.headers.get('content-type');
  report.indexPolicy = index.headers.get('content-security-policy');
  report.missingStatus = (await fetch('/no-such-file.js')).status;

  // Code split off the page's script arrives from a folder of its own, under the page's policy.
  report.chunk = await settle(import('/chunks/part.js').then((module) => module.part));
  const start = window.tulvarStart || {};
  report.startWorkspace = JSON.stringify(start.workspace);
  report.keptWorkspace = JSON.stringify(await window.tulvar.GetWorkspace());
  report.protoIsKey = Object.prototype.hasOwnProperty.call(start.workspace?.tabs?.[0]?.nodes?.[0]?.config || {}, '__proto__');

  report.config = await settle(window.tulvar.GetConfiguration());
  report.emptyUrl = await settle(window.tulvar.RunEndpoint(node('')));
  report.badFlow = await settle(window.tulvar.RunFlow({ nodes: [], edges: [] }));
  report.wrongType = await settle(window.tulvar.SaveConfiguration('not a configuration'));
  report.missingRequest = await settle(window.tulvar.LoadEndpointApiClient('no-collection', 'no-request'));
  report.overlap = await settle(Promise.all([
    window.tulvar.RunEndpoint(node(foreign + '/slow')),
    window.tulvar.RunEndpoint(node(foreign + '/fast')),
  ]));
  report.stillHere = location.origin;
}

run().catch((error) => { report.crash = String(error && error.stack || error); })
  .finally(() => fetch('/report/' + encodeURIComponent(JSON.stringify(report))));
)JS";
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The foreign origin: records every path asked, and answers /slow only once /fast has
// arrived, so "together" proves that the two bridge calls were running at the same time.
class ForeignServer {
 public:
  ForeignServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        paths_.insert(req.path);
      }
      if (req.path == "/fast") {
        {
          std::lock_guard lock(mu_);
          fastArrived_ = true;
        }
        cv_.notify_all();
        res.set_content("fast", "text/plain");
      } else if (req.path == "/slow") {
        std::unique_lock lock(mu_);
        // The bound only keeps a broken shell from hanging the test.
        const bool together = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return fastArrived_; });
        res.set_content(together ? "together" : "alone", "text/plain");
      } else {
        res.set_content("<!doctype html><p>foreign</p>", "text/html");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket listens from bind on, so requests wait in its queue until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ForeignServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::set<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool fastArrived_ = false;
  std::set<std::string> paths_;
};

// Shows a page made of `files` until its script asks for "/report/<text>", and returns
// the text (nothing when the page never reported).
std::optional<std::string> showUntilReport(const Bridge& bridge, app::App& app,
                                           const std::map<std::string, std::string>& files) {
  std::optional<std::string> report;
  Desktop* desktop = nullptr;
  Desktop window(
      bridge,
      [&](std::string_view path) -> std::optional<PageFile> {
        if (path.substr(0, 8) == "/report/") {
          report = percentDecode(path.substr(8));
          desktop->Close();
          return PageFile{"", "text/plain"};
        }
        auto it = files.find(std::string(path));
        if (it == files.end()) return std::nullopt;
        const bool html = path.size() > 5 && path.substr(path.size() - 5) == ".html";
        return PageFile{it->second, html ? "text/html; charset=utf-8" : "text/javascript; charset=utf-8"};
      },
      WindowOptions{.title = "bridge test", .width = 1024, .height = 640});
  desktop = &window;

  // Only a guard against a page that never reports; the caller then says what is missing.
  struct Guard {
    Desktop* desktop;
    bool fired = false;
  } guard{&window};
  const guint source = g_timeout_add_seconds(
      120,
      [](gpointer data) -> gboolean {
        auto* g = static_cast<Guard*>(data);
        g->fired = true;
        g->desktop->Close();
        return G_SOURCE_REMOVE;
      },
      &guard);
  const Error run = window.Run(app);
  if (!guard.fired) g_source_remove(source);
  EXPECT_FALSE(run) << run.message();
  // Worker threads of calls still running use the bridge: let them end first.
  while (window.RunningCalls() > 0) std::this_thread::yield();
  return report;
}

class DesktopBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/tulvar-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = new std::string(pattern);
    // The cache folder is left alone: a cold shader cache only makes the renderer slow.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const std::string dir = *home_ + "/" + name;
      fs::create_directories(dir);
      setenv(name, (std::string(name) == "HOME" ? *home_ : dir).c_str(), 1);
    }
    ASSERT_FALSE(configuration::LoadConfig());

    server_ = new ForeignServer();
    app_ = new app::App();
    bridge_ = new Bridge(*app_);
    const std::map<std::string, std::string> files{
        {"/index.html", kIndex}, {"/first.js", kFirst}, {"/test.js", testScript(server_->port())},
        {"/chunks/part.js", "export const part = 'from a chunk';\n"}};
    // The kept tabs go to the page before its first script; a key such as "__proto__" in a
    // node's config must arrive as a key, as GetWorkspace gives it.
    ASSERT_TRUE(bridge_->Call("SaveWorkspace", kWorkspace));
    report_ = showUntilReport(*bridge_, *app_, files);
    ASSERT_TRUE(report_.has_value()) << "the page sent no report";
    Result<json::Value> parsed = json::Parse(*report_);
    ASSERT_TRUE(parsed) << *report_;
    page_ = new json::Value(std::move(parsed.value()));
    paths_ = new std::set<std::string>(server_->paths());
  }

  static void TearDownTestSuite() {
    delete page_;
    delete paths_;
    delete bridge_;
    delete app_;
    delete server_;
    if (home_ != nullptr) fs::remove_all(*home_);
    delete home_;
  }

  void SetUp() override {
    ASSERT_NE(page_, nullptr) << "the window did not run";
    ASSERT_FALSE(page_->contains("crash")) << page_->at("crash").get<std::string>();
  }

  static const json::Value& page() { return *page_; }

  // The error text that the bridge gives in C++ for the same call. Closing the window
  // closed the process's run registry; open it again as a starting shell does.
  static std::string directError(const std::string& method, const std::string& arguments) {
    app::Runs().Reopen();
    Result<std::string> result = bridge_->Call(method, arguments);
    EXPECT_FALSE(result) << method << " succeeded";
    return result ? std::string() : result.error().message();
  }

  static inline std::string* home_ = nullptr;
  static inline ForeignServer* server_ = nullptr;
  static inline app::App* app_ = nullptr;
  static inline Bridge* bridge_ = nullptr;
  static inline std::optional<std::string> report_;
  static inline json::Value* page_ = nullptr;
  static inline std::set<std::string>* paths_ = nullptr;
};

TEST(DesktopAddress, OnlyTheAppsOwnOriginAndItsBlobs) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"tulvar://app/index.html", true},
      {"tulvar://app/", true},
      {"tulvar://app", true},
      {"tulvar://app/assets/app.js?x=1#y", true},
      {"blob:tulvar://app/6f1c2a9e-0000-4000-8000-000000000000", true},
      {"tulvar://app.example/index.html", false},
      {"tulvar://application/", false},
      {"tulvar://app:8080/", false},
      {"tulvar://other/index.html", false},
      {"http://app/", false},
      {"https://example.com/tulvar://app/", false},
      {"blob:https://example.com/6f1c2a9e", false},
      {"data:text/html,<script>1</script>", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAppAddress(c.uri), c.allowed) << c.uri;
}

TEST_F(DesktopBridgeTest, BridgeObjectExistsBeforeThePagesScriptWithEveryMethod) {
  EXPECT_TRUE(page().at("bridgeAtFirstScript").get<bool>());
  EXPECT_TRUE(page().at("frozen").get<bool>());
  std::vector<std::string> methods;
  for (const auto& name : page().at("methods")) methods.push_back(name.get<std::string>());
  EXPECT_EQ(methods, Bridge::Methods());
}

TEST_F(DesktopBridgeTest, ResultsArriveDecoded) {
  const json::Value& config = page().at("config");
  ASSERT_TRUE(config.at("ok").get<bool>()) << config.dump();
  EXPECT_EQ(config.at("value").at("Lenguaje"), configuration::Active()->Lenguaje);

  // RunEndpoint reports the executor's failure inside its result; the call itself succeeds.
  const json::Value& empty = page().at("emptyUrl");
  ASSERT_TRUE(empty.at("ok").get<bool>()) << empty.dump();
  EXPECT_EQ(empty.at("value").at("ok"), false);
  EXPECT_EQ(empty.at("value").at("status"), 400.0);
  EXPECT_EQ(empty.at("value").at("data"), "URL cannot be empty");

  const json::Value& missing = page().at("missingRequest");
  ASSERT_TRUE(missing.at("ok").get<bool>()) << missing.dump();
  EXPECT_TRUE(missing.at("value").is_null());
}

TEST_F(DesktopBridgeTest, FailuresRejectWithAnErrorHoldingTheBackendsText) {
  const json::Value& badFlow = page().at("badFlow");
  ASSERT_FALSE(badFlow.at("ok").get<bool>()) << badFlow.dump();
  EXPECT_TRUE(badFlow.at("isError").get<bool>());
  EXPECT_EQ(badFlow.at("message"), directError("RunFlow", R"([{"nodes":[],"edges":[]}])"));

  const json::Value& wrongType = page().at("wrongType");
  ASSERT_FALSE(wrongType.at("ok").get<bool>()) << wrongType.dump();
  EXPECT_TRUE(wrongType.at("isError").get<bool>());
  EXPECT_EQ(wrongType.at("message"), directError("SaveConfiguration", R"(["not a configuration"])"));
}

TEST_F(DesktopBridgeTest, CallsOverlap) {
  const json::Value& overlap = page().at("overlap");
  ASSERT_TRUE(overlap.at("ok").get<bool>()) << overlap.dump();
  EXPECT_EQ(overlap.at("value").at(0).at("data"), "together");
  EXPECT_EQ(overlap.at("value").at(1).at("data"), "fast");
}

TEST_F(DesktopBridgeTest, PageIsServedFromMemoryAsASecureOriginUnderItsPolicy) {
  EXPECT_EQ(page().at("origin"), "tulvar://app");
  EXPECT_TRUE(page().at("secure").get<bool>());
  EXPECT_EQ(page().at("storage"), "dark");
  EXPECT_EQ(page().at("indexType"), "text/html; charset=utf-8");
  EXPECT_EQ(page().at("missingStatus"), 404.0);
  EXPECT_FALSE(page().at("inlineRan").get<bool>()) << "an inline script ran despite the policy";
  // The header repeats the document's own policy, so the two can never disagree.
  EXPECT_EQ(page().at("indexPolicy"), kPolicy);
}

TEST_F(DesktopBridgeTest, ChunksLoadedWithImportAreServedUnderThePolicy) {
  const json::Value& chunk = page().at("chunk");
  ASSERT_TRUE(chunk.at("ok").get<bool>()) << chunk.dump();
  EXPECT_EQ(chunk.at("value"), "from a chunk");
}

TEST_F(DesktopBridgeTest, TheKeptWorkspaceIsThereBeforeThePagesScript) {
  EXPECT_EQ(page().at("startWorkspace"), page().at("keptWorkspace"));
  EXPECT_NE(page().at("startWorkspace").get<std::string>().find("\"Alpha\""), std::string::npos) << page().at("startWorkspace");
  EXPECT_TRUE(page().at("protoIsKey").get<bool>());
}

TEST_F(DesktopBridgeTest, ForeignNavigationIsRefused) {
  EXPECT_EQ(page().at("stillHere"), "tulvar://app");
  EXPECT_EQ(paths_->count("/nav"), 0u) << "the web view went to a foreign page";
}

// The page keeps its theme, language and API collections in local storage: what it
// wrote just before the window closed is there at the next start of the program. Each
// start is a process of its own (this program again, running only StorageChild.Run).
std::string runChild(const std::string& step) {
  const std::string command = "TULVAR_STORAGE_STEP=" + step +
                              " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=StorageChild.Run 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot start the child";
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  const std::string marker = "storage report: ";
  const std::size_t at = output.find(marker);
  if (status != 0 || at == std::string::npos) return "child failed:\n" + output;
  return output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
}

TEST_F(DesktopBridgeTest, LocalStorageOutlivesTheProgram) {
  EXPECT_EQ(runChild("write"), "written");
  EXPECT_EQ(runChild("read"), "collections written just before closing");
}

// The user's close waits for what the page hands over: a save the page starts only when asked
// is on disk when the window has gone; a page that never answers is closed after the bound.
TEST_F(DesktopBridgeTest, ClosingWaitsForWhatThePageHandsOver) {
  const auto page = [](const std::string& handOver) {
    return std::map<std::string, std::string>{
        {"/index.html", "<!doctype html><meta charset=\"utf-8\"><script type=\"module\" src=\"/page.js\"></script>"},
        {"/page.js", "window.tulvarBeforeClose = " + handOver + ";\nfetch('/report/ready');\n"}};
  };
  const fs::path workspace = fs::path(*home_) / "XDG_DATA_HOME" / "tulvar" / "workspace.json";
  fs::remove(workspace);
  std::optional<std::string> report = showUntilReport(
      *bridge_, *app_,
      page("async () => { await window.tulvar.SaveWorkspace({ tabs: [{ name: 'entregado al cerrar', nodes: [], edges: [] }], "
           "current: 0 }); }"));
  EXPECT_EQ(report, "ready");
  ASSERT_TRUE(fs::exists(workspace)) << "the close did not wait for the page's save";
  std::ifstream in(workspace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("entregado al cerrar"), std::string::npos) << text;

  EXPECT_EQ(showUntilReport(*bridge_, *app_, page("() => new Promise(() => {})")), "ready");
}

TEST(StorageChild, Run) {
  const char* step = std::getenv("TULVAR_STORAGE_STEP");
  if (step == nullptr) GTEST_SKIP() << "only run by LocalStorageOutlivesTheProgram";
  app::App app;
  Bridge bridge(app);
  const std::string key = "'tulvar_api_client_collections_v2'";
  const std::string script =
      std::string(step) == "write"
          ? "localStorage.setItem(" + key + ", 'collections written just before closing');\nfetch('/report/written');\n"
          : "fetch('/report/' + encodeURIComponent(localStorage.getItem(" + key + ")));\n";
  const std::map<std::string, std::string> files{
      {"/index.html", "<!doctype html><meta charset=\"utf-8\"><script type=\"module\" src=\"/page.js\"></script>"},
      {"/page.js", script}};
  std::optional<std::string> report = showUntilReport(bridge, app, files);
  ASSERT_TRUE(report.has_value());
  std::printf("storage report: %s\n", report->c_str());
}

}  // namespace
}  // namespace tulvar::shell
