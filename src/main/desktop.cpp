// tulvar: the desktop program. Loads the settings, puts the Python runner in place and
// opens the window that hosts the page; returns when the window is closed.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/startup.h"
#include "base/log.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/desktop.h"

namespace {

#ifndef TULVAR_VERSION
#define TULVAR_VERSION "0.0.0"
#endif

// `--automation` lets a WebDriver session drive the window (the page tests in the
// window's own engine); `--version` and `--help` answer without opening it. Anything
// else on the command line is left to GTK.
bool hasArgument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == wanted) return true;
  }
  return false;
}

// The web inspector is a developer's tool: in a debug build, or when TULVAR_INSPECTOR=1.
bool inspectorRequested() {
#ifndef NDEBUG
  return true;
#else
  const char* value = std::getenv("TULVAR_INSPECTOR");
  return value != nullptr && std::string_view(value) == "1";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tulvar;
  if (hasArgument(argc, argv, "--version")) {
    std::printf("tulvar %s\n", TULVAR_VERSION);
    return 0;
  }
  if (hasArgument(argc, argv, "--help")) {
    std::printf(
        "usage: tulvar [--automation]\n"
        "Opens Tulvar's window: build, run and bulk-test chains of HTTP API calls.\n"
        "  --automation  let a WebDriver session drive the window\n"
        "  --version     print the version and end\n");
    return 0;
  }
  shell::WindowOptions options;
  options.automation = hasArgument(argc, argv, "--automation");
  options.inspector = inspectorRequested();
  return app::Start([&options](app::App& application) -> Error {
    shell::Bridge bridge(application);
    shell::Desktop desktop(
        bridge,
        [](std::string_view path) -> std::optional<shell::PageFile> {
          auto asset = shell::FindAsset(path);
          if (!asset) return std::nullopt;
          return shell::PageFile{asset->body, asset->contentType};
        },
        options);
    if (Error e = desktop.Run(application)) return e;

    // Closing the window ends the program even while a run is still going. Its worker
    // thread uses the App and the bridge, so leave without destroying either.
    if (std::size_t running = desktop.RunningCalls(); running > 0) {
      log::Line("ventana cerrada con " + std::to_string(running) + " llamadas en curso");
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return {};
  });
}
