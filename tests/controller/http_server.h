// Test HTTP servers on 127.0.0.1 that record every request they receive.
//
//   RecordingServer: cpp-httplib in-process, routes per path, standard methods.
//     cpp-httplib answers 400 without calling any handler for a method outside its
//     list (such as "get"), a second "?" in the target, a header with an empty
//     value, or PUT/POST without Content-Length; it never reads a body on GET.
//     A client that keeps connections alive delays the server's stop by up to
//     a second (the keep-alive timeout) unless it closes them first.
//   RawCaptureServer: a bare socket reader for those cases; one request and one
//     fixed answer per connection.
//   SilentServer: accepts connections (the kernel does, into the backlog) and
//     never answers.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace tulvar::testing {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

// Header names compare without regard to case; the values of one name keep the
// order in which they arrived.
using HeaderMap = std::multimap<std::string, std::string, CaseLess>;

struct RecordedRequest {
  std::string Method;
  std::string Path;
  std::string Query;   // the raw text after the first "?", as sent
  std::string Target;  // path and query as sent
  HeaderMap Headers;
  std::string Body;
  int RemotePort = -1;  // the client's side of the connection

  std::vector<std::string> Values(const std::string& key) const {
    std::vector<std::string> out;
    auto [from, to] = Headers.equal_range(key);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
  }
  // The first value under key, or "" when absent.
  std::string Header(const std::string& key) const {
    auto it = Headers.find(key);
    return it == Headers.end() ? "" : it->second;
  }
  bool Has(const std::string& key) const { return Headers.count(key) > 0; }
  // True when a header arrived under exactly this spelling.
  bool HasExact(const std::string& key) const {
    return std::any_of(Headers.begin(), Headers.end(), [&](const auto& kv) { return kv.first == key; });
  }
};

// Holds handlers until the test opens it (opened at the latest when the server goes).
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class RecordingServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  RecordingServer() {
    server_.set_tcp_nodelay(true);
    // Stopping waits for idle keep-alive connections to time out: keep that short.
    server_.set_keep_alive_timeout(1);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    const std::string any = ".*";
    server_.Get(any, handle);
    server_.Post(any, handle);
    server_.Put(any, handle);
    server_.Patch(any, handle);
    server_.Delete(any, handle);
    server_.Options(any, handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop has begun, so a server stopped too
    // early would never end; cpp-httplib offers no readiness signal to wait on.
    while (!server_.is_running()) std::this_thread::yield();
  }

  ~RecordingServer() {
    gate_.Open();
    server_.stop();
    thread_.join();
  }

  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& pathAndQuery) const { return Base() + pathAndQuery; }

  // The handler for one exact path, any method. Unrouted paths answer 200 "ok".
  void Route(const std::string& path, Handler handler) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(handler);
  }

  // A path whose requests wait until ReleaseHeld (or the end of the server).
  void RouteHeld(const std::string& path) {
    Route(path, [this](const httplib::Request&, httplib::Response& res) {
      gate_.Wait();
      res.set_content("late", "text/plain");
    });
  }
  void ReleaseHeld() { gate_.Open(); }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The last request received, or an empty record when none came.
  RecordedRequest Last() const {
    std::lock_guard lock(mu_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
  }
  std::size_t Count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }
  std::size_t CountWithBody(const std::string& body) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.Body == body; }));
  }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.Method = req.method;
    rec.Path = req.path;
    rec.Target = req.target;
    std::size_t q = req.target.find('?');
    if (q != std::string::npos) rec.Query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.Headers.emplace(k, v);
    rec.Body = req.body;
    rec.RemotePort = req.remote_port;
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(rec));
      auto it = routes_.find(req.path);
      if (it != routes_.end()) handler = it->second;
    }
    if (handler) {
      handler(req, res);
    } else {
      res.set_content("ok", "text/plain");
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<RecordedRequest> requests_;
  Gate gate_;
};

class RawCaptureServer {
 public:
  explicit RawCaptureServer(std::string answer = "raw-ok") : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("raw server: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      throw std::runtime_error("raw server: bind");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~RawCaptureServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    ::close(fd_);
  }

  RawCaptureServer(const RawCaptureServer&) = delete;
  RawCaptureServer& operator=(const RawCaptureServer&) = delete;

  std::string Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  }
  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  RecordedRequest Last() const {
    std::lock_guard lock(mu_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
  }

 private:
  void serve() {
    while (!stopping_) {
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) {
        if (stopping_) return;
        continue;
      }
      timeval tv{5, 0};  // a stuck client must not stall the test forever
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      handle(conn);
      ::close(conn);
    }
  }

  void handle(int conn) {
    std::string data;
    char buf[8192];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    RecordedRequest rec;
    std::size_t lineEnd = data.find("\r\n");
    std::string requestLine = data.substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = requestLine.rfind(' ');
    rec.Method = requestLine.substr(0, sp1);
    rec.Target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t q = rec.Target.find('?');
    rec.Path = rec.Target.substr(0, q);
    if (q != std::string::npos) rec.Query = rec.Target.substr(q + 1);
    std::size_t contentLength = 0;
    for (std::size_t pos = lineEnd + 2; pos < headEnd;) {
      std::size_t end = data.find("\r\n", pos);
      std::string line = data.substr(pos, end - pos);
      pos = end + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (EqualFoldAscii(key, "Content-Length")) {
        contentLength = static_cast<std::size_t>(std::stoul(value));
      }
      rec.Headers.emplace(std::move(key), std::move(value));
    }
    rec.Body = data.substr(headEnd + 4);
    while (rec.Body.size() < contentLength) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      rec.Body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(rec));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(answer_.size()) + "\r\n\r\n" + answer_;
    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 256) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("silent server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tulvar::testing
