// The builder's workspace as the page last handed it over: its tabs and which one was
// current. It lives in one file under the user's data folder, so closing or losing the
// program does not lose the user's flows; the results of runs are never part of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace tulvar::app {

// One builder tab: a flow document in the form the page writes for a package (its
// nodes keep their ids, configs and positions). Nodes and edges stay free-form: the
// page reads them back, the backend only keeps them.
struct WorkspaceTab {
  std::string Name;
  std::string Description;
  std::vector<json::Value> Nodes;
  std::vector<json::Value> Edges;

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("name", &WorkspaceTab::Name),
        json::Field("description", &WorkspaceTab::Description),
        json::Field("nodes", &WorkspaceTab::Nodes),
        json::Field("edges", &WorkspaceTab::Edges),
    };
  }
};

struct Workspace {
  std::vector<WorkspaceTab> Tabs;
  int64_t Current = 0;  // index into Tabs

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("tabs", &Workspace::Tabs),
        json::Field("current", &Workspace::Current),
    };
  }
};

// The file's name in the data folder.
inline constexpr const char* kWorkspaceFileName = "workspace.json";

// The stored workspace; nothing when none was stored yet. A file that cannot be read as
// a workspace is moved aside to workspace.json.corrupt (replacing an older one), logged,
// and counts as none, so the program starts with one empty tab and the user's bytes are
// still there to repair. Fails only when such a file could not be moved aside.
Result<std::optional<Workspace>> LoadWorkspace();

// Replaces the stored workspace atomically; the file is readable by its owner only, since
// node configs may hold tokens and passwords. Saves within the process are serialised;
// between two processes the last save wins.
Error SaveWorkspace(const Workspace& workspace);

}  // namespace tulvar::app
