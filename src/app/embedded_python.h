// The Python files that the program carries; the definition is generated at build
// time from python/ (cmake/embed_python.cmake).
#pragma once

#include <string_view>

namespace tulvar::app {

// The bytes of python/py_running.py as they were when the program was built.
std::string_view EmbeddedRunnerScript();

}  // namespace tulvar::app
