// Extraction of the carried Python runner, rewritten at every start so the script
// on disk always matches the program that runs it.
#include "app/python_scripts.h"

#include <string_view>

#include "app/embedded_python.h"
#include "base/log.h"
#include "configuration/configuration.h"
#include "configuration/paths.h"
#include "utils/fs.h"

namespace tulvar::app {

namespace {

struct CarriedFile {
  const char* name;
  std::string_view content;
};

}  // namespace

Result<std::string> extractPythonScripts() {
  Result<std::string> home = configuration::UserHomeDir();
  if (!home) return Wrap("error obteniendo home del usuario", home.error());
  const std::string folder = *home + "/.tulvar/python";
  if (Error e = utils::MakeDirs(folder, 0755)) return Wrap("error creando carpeta python", e);

  const CarriedFile carried[] = {{kRunnerScriptName, EmbeddedRunnerScript()}};
  for (const CarriedFile& file : carried) {
    // Replaced atomically: a flow of another instance may be running the old copy.
    if (Error e = utils::WriteFileAtomic(folder + "/" + file.name, file.content, 0755)) {
      return Wrap(std::string("error escribiendo archivo ") + file.name, e);
    }
  }
  return folder;
}

void InstallPythonRunner() {
  Result<std::string> folder = extractPythonScripts();
  std::string runner = kRunnerScriptName;
  if (folder) {
    runner = *folder + "/" + kRunnerScriptName;
  } else {
    // Not fatal: the interpreter then looks for the bare name in the working folder.
    log::Line(folder.error().message());
  }
  configuration::AppConfig config = *configuration::Active();
  config.ConfigPython.PyRunner = runner;
  configuration::SetActive(std::move(config));
}

}  // namespace tulvar::app
