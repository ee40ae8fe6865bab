// Where the program keeps its files. Settings: $XDG_CONFIG_HOME (when set and absolute)
// or $HOME/.config, then the folder "MervaleTulvar". What it writes as it is used (the
// API client's collections, the page's storage, the window's theme, the builder's
// workspace): $XDG_DATA_HOME (when set and absolute) or $HOME/.local/share, then the
// folder "tulvar".
#pragma once

#include <string>

#include "base/result.h"

namespace tulvar::configuration {

inline constexpr const char* kSettingsFolderName = "MervaleTulvar";
// Also the program's name as GLib knows it, which places the web view's storage there.
inline constexpr const char* kDataFolderName = "tulvar";

// The user's configuration folder (not created).
Result<std::string> UserConfigDir();

// The user's home folder: $HOME, else the password database.
Result<std::string> UserHomeDir();

// The user's data folder ($XDG_DATA_HOME or $HOME/.local/share; not created).
Result<std::string> UserDataDir();

// The program's own folder in it: UserDataDir() + "/tulvar" (not created).
Result<std::string> DataDir();

// Full path of a file in the program's data folder; creates the folder (0755) and any
// missing parents on every call.
Result<std::string> getDataPath(const std::string& fileName);

// Full path of a file in the settings folder; creates the folder (0755) and any
// missing parents on every call.
Result<std::string> getConfigPath(const std::string& fileName);

}  // namespace tulvar::configuration
