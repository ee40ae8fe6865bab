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

int main() {
  using namespace tulvar;
  return app::Start([](app::App& application) -> Error {
    shell::Bridge bridge(application);
    shell::Desktop desktop(bridge, [](std::string_view path) -> std::optional<shell::PageFile> {
      auto asset = shell::FindAsset(path);
      if (!asset) return std::nullopt;
      return shell::PageFile{asset->body, asset->contentType};
    });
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
