// Scaffolding of the fault tests on top of the shared test environment: the rename
// seam, and the files and descriptors a test can compare before and after a fault.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "json/codec.h"
#include "models/builder.h"
#include "support/test_env.h"
#include "utils/fs.h"

namespace tulvar::testing {

namespace fs = std::filesystem;

// The rename step of every atomic write fails as it would on a full disk.
class ScopedFullDisk {
 public:
  ScopedFullDisk() {
    utils::SetRenameForTesting([](const char*, const char*) {
      errno = ENOSPC;
      return -1;
    });
  }
  ~ScopedFullDisk() { utils::SetRenameForTesting(nullptr); }
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;
};

inline std::string ReadBytes(const fs::path& path) { return readFile(path); }
inline void WriteBytes(const fs::path& path, const std::string& text) { writeFile(path, text); }

// Names of the entries of a folder (not recursive); empty when it cannot be listed.
inline std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Open descriptors of this process.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

inline models::Builder DocumentFrom(const std::string& text) {
  Result<models::Builder> doc = json::DecodeText<models::Builder>(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  return doc ? std::move(doc).value() : models::Builder{};
}

// A listening socket on 127.0.0.1 at a free port, or -1 (with a test failure).
inline int ListenOnLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace tulvar::testing
