// Whole-file reads and writes. Files that the program rewrites are replaced
// atomically, so a crash or a full disk never leaves half a file behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace tulvar::utils {

// Owns a file descriptor: closed when it goes out of scope unless closed earlier.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset();
  // Closes now and reports the result, since a delayed write error can show up here.
  int close();

 private:
  int fd_ = -1;
};

// Writes all of data to fd, going on after interrupted and partial writes. Returns
// 0, or the errno of the write that failed (EIO for one that wrote nothing).
int WriteAll(int fd, std::string_view data);

// The whole content of a file. When errnoOut is given it receives the errno of a
// failure (0 on success), so a caller can tell a missing file from other faults.
Result<std::string> ReadFile(const std::string& path, int* errnoOut = nullptr);

// Replaces the file at path by content, with exactly the given permissions: the
// bytes go to a temporary file in the same folder, which is flushed to disk and
// then renamed over the old file. Readers see the old file or the new one, never
// a mixture; on any failure the old file is left as it was. The temporary file is
// never readable beyond the given permissions, and those that a killed writer left
// behind are removed by the next write. Callers that write one file from several
// threads serialise their own writes.
Error WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// Creates a folder and its missing parents. Only the folders created here get the
// mode (exactly, whatever the umask); existing ones are left alone.
Error MakeDirs(const std::string& path, mode_t mode);

// Moves the file at from to the path to, where nothing may be: the file is never lost
// and never replaces another. Within one file system it is one atomic rename; across
// file systems the bytes are copied to a temporary file beside to, flushed, linked in
// place and only then removed at from. When errnoOut is given it receives the errno
// of a failure (EEXIST when to is taken, ENOENT when from is gone), 0 on success.
Error MoveFileNoReplace(const std::string& from, const std::string& to, int* errnoOut = nullptr);

// Test seam: the rename step of WriteFileAtomic. nullptr restores ::rename.
using RenameFunc = int (*)(const char* from, const char* to);
void SetRenameForTesting(RenameFunc fn);

}  // namespace tulvar::utils
