// A local nginx for the benchmarks that measure against one: run as the current user
// on a free 127.0.0.1 port, from a configuration written into a folder of its own,
// with everything it writes (pid, logs, temporary files) inside that folder.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/ports.h"
#include "support/spawn.h"

namespace tulvar::bench {

// The program `name` on PATH or in the sbin folders (where nginx lives), or nothing.
inline std::optional<std::string> OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(std::string(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin") +
                         ":/usr/local/sbin:/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Whether something takes a TCP connection on 127.0.0.1:port.
inline bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct NginxSetup {
  std::string locations;  // the server's location blocks
  int workerConnections = 1024;
  // A master with one worker, as nginx is deployed; otherwise one process doing both,
  // which leaves more of the machine to a client measured against it.
  bool masterProcess = false;
};

class LocalNginx {
 public:
  LocalNginx(const std::string& binary, const std::filesystem::path& dir, const NginxSetup& setup) : dir_(dir) {
    port_ = testing::FreePort();
    if (port_ <= 0) return;
    std::filesystem::create_directories(dir);
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nworker_processes 1;\n" << (setup.masterProcess ? "" : "master_process off;\n");
    // A master started by root would hand its worker to "nobody"; it stays with us.
    if (setup.masterProcess && ::geteuid() == 0) conf << "user root;\n";
    conf << "pid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << " warn;\n"
         << "worker_rlimit_nofile 16384;\n"
         << "events { worker_connections " << setup.workerConnections << "; }\n"
         << "http {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << (dir / temp).string() << ";\n";
    }
    conf << "  keepalive_timeout 120s;\n  keepalive_requests 100000000;\n  tcp_nodelay on;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    " << setup.locations << "\n  }\n}\n";
    conf.close();
    pid_ = testing::SpawnWithFiles(
        {binary, "-p", dir.string(), "-e", (dir / "error.log").string(), "-c", (dir / "nginx.conf").string()},
        "/dev/null", "/dev/null", (dir / "stderr.txt").string());
    // Ready once it takes a connection.
    for (int i = 0; pid_ > 0 && i < 400 && !Accepts(port_); ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0 && !Accepts(port_)) Stop();
  }
  ~LocalNginx() { Stop(); }
  LocalNginx(const LocalNginx&) = delete;
  LocalNginx& operator=(const LocalNginx&) = delete;

  bool Ready() const { return pid_ > 0; }
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // What nginx said about its start or its end.
  std::string Diagnostics() const {
    std::string text;
    for (const char* name : {"error.log", "stderr.txt"}) {
      std::ifstream in(dir_ / name);
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  // Graceful (a master ends its worker first), then killed after 5 s.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tulvar::bench
