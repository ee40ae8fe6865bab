// What the fuzz targets that reach files or the network share: a fresh temporary
// HOME (and working folder) so settings, the package key and the collections file
// land there, and no network at all.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tulvar::fuzz {

// Called once from LLVMFuzzerInitialize. Returns the temporary folder.
inline std::string EnterSandbox() {
  char tmpl[] = "/tmp/tulvar-fuzz-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  const std::string home = tmpl;
  static std::string removeAtExit;
  removeAtExit = home;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(removeAtExit, ec);
  });
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  if (::chdir(home.c_str()) != 0) {
    std::perror("chdir");
    std::abort();
  }
  // A network namespace of our own has only a loopback interface that is down, so
  // no request the fuzzer makes up can reach anything. Without the privilege for it,
  // every request goes to a proxy on a closed port instead (loopback hosts bypass
  // proxies, and could still reach local services then).
  if (::unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "fuzz: no network namespace (%s); using a closed proxy instead\n", "unshare failed");
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::setenv(name, "http://127.0.0.1:9", 1);
    }
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  std::fprintf(stderr, "fuzz: HOME and working folder %s\n", home.c_str());
  return home;
}

}  // namespace tulvar::fuzz
