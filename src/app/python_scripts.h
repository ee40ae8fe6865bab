// Writes the carried Python runner to the per-user Python folder (~/.tulvar/python)
// at start and points the active configuration at it.
#pragma once

#include <string>

#include "base/result.h"

namespace tulvar::app {

inline constexpr const char* kRunnerScriptName = "py_running.py";

// Writes every carried Python file to ~/.tulvar/python (folder 0755, files 0755),
// replacing what is there; returns the folder.
Result<std::string> extractPythonScripts();

// Extraction plus PyRunner in the active configuration: the extracted runner's path,
// or the bare "py_running.py" when extraction failed (which does not stop a start).
void InstallPythonRunner();

}  // namespace tulvar::app
