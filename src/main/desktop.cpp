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

// `--automation` lets a WebDriver session drive the window (the page tests in the
// window's own engine); nothing else is read from the command line.
bool automationRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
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
  shell::WindowOptions options;
  options.automation = automationRequested(argc, argv);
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
