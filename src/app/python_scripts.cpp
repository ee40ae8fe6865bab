// Extraction of the carried Python runner, checked at every start and rewritten
// when it differs, so the script on disk always matches the program that runs it.
#include "app/python_scripts.h"

#include <sys/stat.h>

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

// Whether the file is already a regular file with exactly this content and mode: then
// a start reads it instead of writing and syncing it again.
bool inPlace(const std::string& path, std::string_view content, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != mode ||
      static_cast<size_t>(st.st_size) != content.size()) {
    return false;
  }
  Result<std::string> existing = utils::ReadFile(path);
  return existing && *existing == content;
}

}  // namespace

Result<std::string> extractPythonScripts() {
  Result<std::string> home = configuration::UserHomeDir();
  if (!home) return Wrap("error obteniendo home del usuario", home.error());
  const std::string folder = *home + "/.tulvar/python";
  if (Error e = utils::MakeDirs(folder, 0755)) return Wrap("error creando carpeta python", e);

  const CarriedFile carried[] = {{kRunnerScriptName, EmbeddedRunnerScript()}};
  for (const CarriedFile& file : carried) {
    const std::string path = folder + "/" + file.name;
    if (inPlace(path, file.content, 0755)) continue;
    // Replaced atomically: a flow of another instance may be running the old copy.
    if (Error e = utils::WriteFileAtomic(path, file.content, 0755)) {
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
