// The workspace file: read at start, replaced whole by every save.
#include "app/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "configuration/paths.h"
#include "utils/fs.h"

namespace tulvar::app {

namespace {

// Owner read and write only, matching the header's reason that node configs can hold secrets.
constexpr mode_t kFileMode = 0600;
constexpr const char* kCorruptSuffix = ".corrupt";

// One lock shared by LoadWorkspace and SaveWorkspace, so a save in this process cannot land
// between a failed read and the move aside.
std::mutex& fileMutex() {
  static std::mutex m;
  return m;
}

// Index 0 is accepted even with no tabs, so an empty workspace passes; otherwise Current must fall
// in [0, size). With 3 tabs, 2 passes and 3 or -1 fail.
Error checkCurrent(const Workspace& workspace) {
  if (workspace.Current < 0 || (workspace.Current > 0 && static_cast<std::size_t>(workspace.Current) >= workspace.Tabs.size())) {
    return Fail("pestaña actual fuera de rango: " + std::to_string(workspace.Current));
  }
  return {};
}

// Parsing alone is not enough: a well-formed file whose current tab is out of range also counts as
// unreadable.
Result<Workspace> decode(const std::string& content) {
  Result<Workspace> workspace = json::DecodeText<Workspace>(content);
  if (!workspace) return workspace.error();
  if (Error e = checkCurrent(*workspace)) return e;
  return workspace;
}

}  // namespace

Result<std::optional<Workspace>> LoadWorkspace() {
  Result<std::string> path = configuration::getDataPath(kWorkspaceFileName);
  if (!path) return path.error();
  std::lock_guard<std::mutex> lock(fileMutex());

  int readErrno = 0;
  Result<std::string> content = utils::ReadFile(*path, &readErrno);
  if (!content && readErrno == ENOENT) return std::optional<Workspace>();
  // Any read failure other than a missing file, as well as a decode failure, falls through to the
  // move aside, with its message kept in fault for the log.
  Error fault = content ? Error() : content.error();
  if (content) {
    Result<Workspace> workspace = decode(*content);
    if (workspace) return std::optional<Workspace>(std::move(*workspace));
    fault = workspace.error();
  }
  // The user's bytes are kept as they are, beside the file, before anything replaces them.
  const std::string aside = *path + kCorruptSuffix;
  if (std::rename(path->c_str(), aside.c_str()) != 0) {
    return Fail("no se pudo apartar el espacio de trabajo ilegible " + *path + ": " + std::strerror(errno));
  }
  log::Line("espacio de trabajo ilegible, apartado en " + aside + ": " + fault.message());
  return std::optional<Workspace>();
}

Error SaveWorkspace(const Workspace& workspace) {
  if (Error e = checkCurrent(workspace)) return e;
  Result<std::string> text = json::Encode(workspace, json::Style::Indented);
  if (!text) return text.error();
  Result<std::string> path = configuration::getDataPath(kWorkspaceFileName);
  if (!path) return path.error();
  std::lock_guard<std::mutex> lock(fileMutex());
  return utils::WriteFileAtomic(*path, *text, kFileMode);
}

}  // namespace tulvar::app
