/*
 * Resolves the user's home, settings and data folders, preferring an absolute XDG variable, then
 * $HOME, then the password database. getConfigPath and getDataPath add the program's folder,
 * create it when missing, and return a file path inside it.
 */
#include "configuration/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "utils/fs.h"

namespace tulvar::configuration {

Result<std::string> UserHomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return Fail("$HOME is not defined");
}

Result<std::string> UserConfigDir() {
  // A relative value is ignored: XDG_CONFIG_HOME=cfg falls back to $HOME/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  Result<std::string> home = UserHomeDir();
  // The home error is replaced by one that names both variables.
  if (!home) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return *home + "/.config";
}

Result<std::string> UserDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  Result<std::string> home = UserHomeDir();
  if (!home) return Fail("neither $XDG_DATA_HOME nor $HOME are defined");
  return *home + "/.local/share";
}

Result<std::string> DataDir() {
  Result<std::string> base = UserDataDir();
  if (!base) return base.error();
  return *base + "/" + kDataFolderName;
}

namespace {

// Takes the base as a Result so a failed lookup passes straight through without creating anything.
Result<std::string> pathIn(Result<std::string> base, const char* folderName, const std::string& fileName) {
  if (!base) return base.error();
  std::string folder = *base + "/" + folderName;
  // Only a folder created here gets 0755; one the user already has keeps its mode.
  if (Error e = utils::MakeDirs(folder, 0755)) return e;
  return folder + "/" + fileName;
}

}  // namespace

// Each call makes sure the folder exists before returning the path.
Result<std::string> getDataPath(const std::string& fileName) { return pathIn(UserDataDir(), kDataFolderName, fileName); }

Result<std::string> getConfigPath(const std::string& fileName) {
  return pathIn(UserConfigDir(), kSettingsFolderName, fileName);
}

}  // namespace tulvar::configuration
