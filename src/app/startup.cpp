// The shared start-up sequence of the desktop and serve programs.
#include "app/startup.h"

#include "app/api_collections.h"
#include "app/python_scripts.h"
#include "configuration/environments.h"
#include "base/log.h"

namespace tulvar::app {

Error PrepareBackend() {
  if (Error e = LoadConfig()) return e;
  if (Error e = configuration::LoadEnvironments()) return e;
  // Never stops the start: without the extracted script the bare runner name is used.
  InstallPythonRunner();
  return {};
}

int Start(const RunShell& runShell) {
  App app;
  if (Error e = PrepareBackend()) {
    log::Line(e.message());
    return 1;
  }
  // Before the shell starts: no call of the page may write the new file first.
  MoveOldApiCollections();
  if (Error e = runShell(app)) {
    log::Line(e.message());
    return 1;
  }
  return 0;
}

}  // namespace tulvar::app
