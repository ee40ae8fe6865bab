// Serve mode: the page and the bridge over HTTP on 127.0.0.1, behind a per-process
// token, for headless use and for page tests in a real browser.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"

namespace tulvar::shell {

class Bridge;

// A bridge call's body beyond this is refused with 413 before it is read.
inline constexpr std::size_t kMaxRequestBody = std::size_t{64} << 20;
// Connections served at once; the pool grows to this on demand.
inline constexpr std::size_t kMaxWorkers = 512;
// Of those, the share that long calls (runs, requests) can never take, so short calls
// such as GetConfiguration are answered while every long slot is busy.
inline constexpr std::size_t kShortCallShare = 64;
// Accepted connections waiting for a worker; beyond this they are answered 503.
inline constexpr std::size_t kMaxWaiting = 512;
// Pending connections the kernel holds before the server accepts them.
inline constexpr int kListenBacklog = 1024;

struct ServeOptions {
  int port = 0;       // 0: any free port
  std::string token;  // empty: 128 fresh random bits
};

// The script served as /bridge.js: defines window.tulvar, one asynchronous function
// per bridge method, each posting its arguments to /bridge/<Method> with the token
// that the page's address carried in its fragment (#token=...).
std::string ServeBridgeScript();

class Server {
 public:
  explicit Server(const Bridge& bridge, ServeOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on 127.0.0.1; from then on connections are accepted (and wait
  // for Run). Fails when the port is taken or no token can be made.
  Error Bind();
  // Serves until Stop; returns once every connection has ended.
  Error Run();
  // Ends Run, also when called before it; safe from any thread.
  void Stop();

  int Port() const;
  const std::string& Token() const;
  // http://127.0.0.1:PORT/#token=TOKEN
  std::string Url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tulvar::shell
