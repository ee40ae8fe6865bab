// Scaffolding shared by the test programs: a temporary folder, environment variables
// and the working folder changed for one test and put back, and whole-file reads and
// writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace tulvar::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tulvar-test") {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have left a folder without permissions behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or, given nullopt, unsets) a variable; the previous value, or its absence,
// comes back at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// A temporary folder with HOME at Root()/home, XDG_CONFIG_HOME at Root()/xdg and
// XDG_DATA_HOME at Root()/data; no folder is created, so a test sees what the program
// makes of them.
class TempHome {
 public:
  explicit TempHome(const std::string& prefix = "tulvar-home")
      : dir_(prefix),
        home_("HOME", Home().string()),
        xdg_("XDG_CONFIG_HOME", Xdg().string()),
        data_("XDG_DATA_HOME", Data().string()) {}

  const fs::path& Root() const { return dir_.path(); }
  fs::path Home() const { return Root() / "home"; }
  fs::path Xdg() const { return Root() / "xdg"; }
  fs::path Data() const { return Root() / "data"; }
  // The program's own data folder, where it keeps the collections file.
  fs::path DataFolder() const { return Data() / "tulvar"; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv xdg_;
  ScopedEnv data_;
};

// A TempHome whose Root()/work folder is the working folder until it ends.
class TempWorkHome : public TempHome {
 public:
  explicit TempWorkHome(const std::string& prefix = "tulvar-home") : TempHome(prefix), cwd_(made(Work())) {}

  fs::path Work() const { return Root() / "work"; }

 private:
  static fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
  }
  ScopedCwd cwd_;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes, making the folders on the way.
inline void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The permission bits of a file or folder.
inline mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace tulvar::testing
