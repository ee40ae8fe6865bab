// The start-up sequence that every shell of the program shares: settings, the Python
// runner, then the shell itself.
#pragma once

#include <functional>

#include "app/app.h"
#include "app/python_scripts.h"
#include "base/result.h"
#include "configuration/configuration.h"

namespace tulvar::app {

// Runs the shell with the App bound until the program should end.
using RunShell = std::function<Error(App& app)>;

// Makes the App, loads the settings (a failure is logged and gives exit status 1
// without running the shell), puts the Python runner in place, brings a collections
// file over from where earlier versions kept it, and runs the shell.
// Returns the process's exit status: 1 when the shell fails (logged), else 0.
int Start(const RunShell& runShell);

// The backend's part of Start, for a program without a shell (tulvar-run): loads the
// settings (the only failure) and puts the Python runner in place.
Error PrepareBackend();

// The steps of Start, for a shell that sequences them itself: LoadConfig, then
// InstallPythonRunner (app/python_scripts.h).
using configuration::LoadConfig;

}  // namespace tulvar::app
