// Where the program keeps its settings: $XDG_CONFIG_HOME (when set and absolute)
// or $HOME/.config, then the folder "MervaleTulvar".
#pragma once

#include <string>

#include "base/result.h"

namespace tulvar::configuration {

inline constexpr const char* kSettingsFolderName = "MervaleTulvar";

// The user's configuration folder (not created).
Result<std::string> UserConfigDir();

// The user's home folder: $HOME, else the password database.
Result<std::string> UserHomeDir();

// Full path of a file in the settings folder; creates the folder (0755) and any
// missing parents on every call.
Result<std::string> getConfigPath(const std::string& fileName);

}  // namespace tulvar::configuration
