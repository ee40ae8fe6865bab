// The desktop shell: one GTK window whose web view shows the page from memory and
// gives the page's script the bridge object. Every GTK and WebKit detail stays in desktop.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tulvar::app {
class App;
}

namespace tulvar::shell {

class Bridge;

// The page's own origin. The bridge exists only for pages of this origin, and the web
// view goes nowhere else.
inline constexpr std::string_view kDesktopScheme = "tulvar";
inline constexpr std::string_view kDesktopOrigin = "tulvar://app";

// One file of the page as the web view receives it. The bytes are served without a copy,
// so they must stay valid as long as the Desktop (the embedded page is static).
struct PageFile {
  std::string_view body;
  std::string_view contentType;
};

// Finds the file served for a path such as "/index.html" ("/" is asked as "/index.html").
using PageFiles = std::function<std::optional<PageFile>(std::string_view path)>;

struct WindowOptions {
  std::string title = "Tulvar";
  int width = 1920;
  int height = 720;
  int minWidth = 1024;
  int minHeight = 640;
  // The path of the document loaded at start, below kDesktopOrigin.
  std::string startPath = "/index.html";
  // Lets a WebDriver session (WebKitWebDriver) drive the window; only when the program
  // is started for it.
  bool automation = false;
  // The web inspector (Ctrl+Shift+I, or the one "Inspect Element" entry of a right
  // click); off unless asked for.
  bool inspector = false;
};

// What the page finds in window.tulvarStart before its own script runs: the configured
// language ("" when none), the theme to show ("dark" or "light") and the kept builder
// workspace as the bridge's GetWorkspace answers it (compact JSON; absent when it could
// not be read, and then the page asks for it itself).
struct StartHints {
  std::string language;
  std::string theme = "dark";
  std::optional<std::string> workspace;
};

// The window's background for a theme, as "#rrggbb": the page's own --bg-color.
std::string_view ThemeBackground(std::string_view theme);

// Whether the web view may go to this address: the app's own origin, or a blob of it (the
// page's downloads of generated files). Everything else is refused.
bool IsAppAddress(std::string_view uri);

// The script injected at document start into the app's top frame: it defines
// window.tulvar with one asynchronous function per bridge method.
std::string BridgeScript();

// The script injected at document start after the bridge: window.tulvarStart, the theme
// follower (every "theme:changed" of the page is reported to the window) and the report
// of the first frame drawn with content.
std::string StartScript(const StartHints& hints);

class Desktop {
 public:
  // `files` serves the page; the program passes the embedded frontend/dist.
  Desktop(const Bridge& bridge, PageFiles files, WindowOptions options = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Opens the window, calls app.startup with the shell's context, runs until the window
  // is closed, then calls app.shutdown. Fails when there is no display to open on.
  Error Run(app::App& app);

  // Closes the window as the user would; safe from any thread.
  void Close();

  // Bridge calls whose worker threads have not finished. They use the Bridge (and through
  // it the App), so while this is not zero neither may be destroyed.
  std::size_t RunningCalls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tulvar::shell
