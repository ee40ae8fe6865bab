// Whole-file reads, atomic replacement of files and folder creation.
#include "utils/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "utils/strings.h"

namespace tulvar::utils {

namespace {

std::atomic<RenameFunc> renameHook{nullptr};

Error sysError(const std::string& op, const std::string& path, int err) {
  return Fail(op + " " + path + ": " + ErrnoText(err));
}

// Temporary files of earlier saves whose writer was killed before its rename:
// ".NAME.tmp-PID-XXXXXX" with no process PID any more. Files of live writers, and
// names of any other shape, are left alone.
void removeAbandoned(const std::string& dir, const std::string& prefix) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), &::closedir);
  if (!folder) return;
  while (const dirent* entry = ::readdir(folder.get())) {
    std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) continue;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(folder.get()), entry->d_name, 0);
  }
}

}  // namespace

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int UniqueFd::close() { return ::close(std::exchange(fd_, -1)); }

void SetRenameForTesting(RenameFunc fn) { renameHook.store(fn); }

Result<std::string> ReadFile(const std::string& path, int* errnoOut) {
  if (errnoOut != nullptr) *errnoOut = 0;
  auto failed = [&](const char* op, int err) -> Error {
    if (errnoOut != nullptr) *errnoOut = err;
    return sysError(op, path, err);
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failed("open", errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("read", errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Error WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  std::string dir = ".";
  std::string base = path;
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  const std::string prefix = "." + base + ".tmp-";
  removeAbandoned(dir, prefix);
  // The writer's process id in the name tells a later save whether it was abandoned.
  std::string tmpl = (dir == "/" ? "" : dir) + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return sysError("open", path, errno);
  const std::string tmp = tmpl;
  // Until the rename has happened the temporary file is ours to remove.
  bool renamed = false;
  struct Cleanup {
    const std::string& tmp;
    bool& renamed;
    ~Cleanup() {
      if (!renamed) ::unlink(tmp.c_str());
    }
  } cleanup{tmp, renamed};

  if (::fchmod(fd.get(), mode) != 0) return sysError("chmod", tmp, errno);
  if (int err = WriteAll(fd.get(), content)) return sysError("write", tmp, err);
  if (::fsync(fd.get()) != 0) return sysError("sync", tmp, errno);
  if (fd.close() != 0) return sysError("close", tmp, errno);

  RenameFunc hook = renameHook.load();
  int rc = hook != nullptr ? hook(tmp.c_str(), path.c_str()) : std::rename(tmp.c_str(), path.c_str());
  if (rc != 0) {
    int err = errno;
    return Fail("rename " + tmp + " " + path + ": " + ErrnoText(err));
  }
  renamed = true;
  // Make the new directory entry durable too; a failure here loses nothing that
  // the rename did not already promise.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return {};
}

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The copying half of MoveFileNoReplace, for a move between two file systems.
int copyThenLink(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return errno;
  int readErr = 0;
  Result<std::string> content = ReadFile(from, &readErr);
  if (!content) return readErr != 0 ? readErr : EIO;
  std::string tmpl = folderOf(to) + "/." + to.substr(to.rfind('/') + 1) + ".move-XXXXXX";
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno;
  int err = ::fchmod(fd.get(), st.st_mode & 07777) != 0 ? errno : WriteAll(fd.get(), *content);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0 && fd.close() != 0) err = errno;
  // link() never replaces: a file that appeared at to meanwhile wins.
  if (err == 0 && ::link(tmpl.c_str(), to.c_str()) != 0) err = errno;
  ::unlink(tmpl.c_str());
  if (err != 0) return err;
  return ::unlink(from.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // A file system without RENAME_NOREPLACE: a hard link is just as unwilling to replace.
  if (err == EINVAL || err == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    err = errno;
  }
  if (err == EXDEV) return copyThenLink(from, to);
  return err;
}

}  // namespace

Error MoveFileNoReplace(const std::string& from, const std::string& to, int* errnoOut) {
  const int err = moveNoReplace(from, to);
  if (errnoOut != nullptr) *errnoOut = err;
  if (err == 0) {
    UniqueFd dirFd(::open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
    return {};
  }
  return Fail("move " + from + " " + to + ": " + ErrnoText(err));
}

Error MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return sysError("mkdir", path, ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.back() == '/') continue;  // "a//b"
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return sysError("mkdir", prefix, ENOTDIR);
    }
    if (::mkdir(prefix.c_str(), mode) == 0) {
      // mkdir honours the umask; a folder we create gets the mode we promise.
      if (::chmod(prefix.c_str(), mode) != 0) return sysError("chmod", prefix, errno);
      continue;
    }
    int err = errno;
    // Somebody else may have created it in the meantime.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return sysError("mkdir", prefix, err);
  }
  return {};
}

}  // namespace tulvar::utils
