// The serve-mode HTTP server (cpp-httplib): the embedded page, a generated
// /bridge.js, and POST /bridge/<Method> answered through the shared dispatch table.
#include "shell/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "json/json.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/page.h"
#include "utils/ids.h"

namespace tulvar::shell {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kTokenHeader = "X-Tulvar-Token";
constexpr const char* kJson = "application/json";

// How long a connection may sit without sending its next request. Generous, so a
// slow but honest client still gets its answer; an idle wait ends at once on Stop.
constexpr int kIdleSeconds = 10;
// The longest wait for one read or write inside a request.
constexpr int kIoSeconds = 5;
// A connection refused for overload gets this long to send its request.
constexpr int kRefusedWaitMs = 2000;
// After refusing a request whose body was not read, what the client still sends is
// discarded this long, so it reads our answer instead of a reset.
constexpr int kLingerMs = 1000;
constexpr long kLingerQuietMs = 50;
// Threads that answer 503 when the waiting list is full.
constexpr std::size_t kRefusers = 4;
constexpr const char* kRetryAfterSeconds = "1";
// How long a stop waits for the answers already being written.
constexpr int kStopWaitMs = 2000;

// What the connection being served on this thread has learnt so far.
struct ConnectionState {
  bool refusing = false;    // overload: every request gets 503
  bool closeAfter = false;  // a refusal: the body may be unread, so the connection ends
};
thread_local ConnectionState* tConnection = nullptr;
// Set by the thread that runs a connection only to refuse it.
thread_local bool tRefusing = false;

void runRefusing(const std::function<void()>& fn) {
  tRefusing = true;
  fn();
  tRefusing = false;
}

// httplib hands one task per accepted connection. Workers are started on demand up
// to kMaxWorkers; connections beyond the free workers wait (at most kMaxWaiting);
// beyond that a few refusing threads answer them 503. A thread that cannot be
// created (a process limit) only narrows the pool: it never ends the accept loop.
class WorkerPool final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (waiting_.size() < kMaxWaiting) {
      waiting_.push_back(std::move(fn));
      if (idleWorkers_ < waiting_.size() && workers_.size() < kMaxWorkers) startLocked(workers_, false);
      if (!workers_.empty()) {
        workCv_.notify_one();
        return;
      }
      fn = std::move(waiting_.back());
      waiting_.pop_back();
    }
    // Bounded by the process's open-file limit: each entry holds an accepted socket.
    refused_.push_back(std::move(fn));
    if (idleRefusers_ < refused_.size() && refusers_.size() < kRefusers) startLocked(refusers_, true);
    if (!refusers_.empty()) {
      refuseCv_.notify_one();
      return;
    }
    fn = std::move(refused_.back());
    refused_.pop_back();
    lock.unlock();
    // Not a single thread could be made: answer on the accepting thread.
    runRefusing(fn);
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      shutdown_ = true;
    }
    workCv_.notify_all();
    refuseCv_.notify_all();
    for (std::thread& t : workers_) t.join();
    for (std::thread& t : refusers_) t.join();
  }

 private:
  void startLocked(std::vector<std::thread>& threads, bool refusing) {
    try {
      threads.emplace_back([this, refusing] { loop(refusing); });
    } catch (const std::system_error&) {
      // Out of threads: the ones already running take the work.
    }
  }

  void loop(bool refusing) {
    std::list<std::function<void()>>& tasks = refusing ? refused_ : waiting_;
    std::condition_variable& cv = refusing ? refuseCv_ : workCv_;
    std::size_t& idle = refusing ? idleRefusers_ : idleWorkers_;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle;
      cv.wait(lock, [&] { return !tasks.empty() || shutdown_; });
      --idle;
      if (tasks.empty()) return;  // shut down, nothing left
      std::function<void()> fn = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      if (refusing) {
        runRefusing(fn);
      } else {
        fn();
      }
      fn = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable workCv_;
  std::condition_variable refuseCv_;
  std::list<std::function<void()>> waiting_;
  std::list<std::function<void()>> refused_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> refusers_;
  std::size_t idleWorkers_ = 0;
  std::size_t idleRefusers_ = 0;
  bool shutdown_ = false;
};

// A connected socket as httplib's request reader and writer see it, every wait
// bounded by a time limit.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, int timeoutMs) : sock_(sock), timeoutMs_(timeoutMs) {}

  bool is_readable() const override { return waitFor(POLLIN); }
  bool is_writable() const override { return waitFor(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    for (;;) {
      ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool waitFor(short events) const {
    pollfd p{sock_, events, 0};
    for (;;) {
      int n = ::poll(&p, 1, timeoutMs_);
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  void address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (name(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int sock_;
  int timeoutMs_;
};

// httplib accepts, parses, routes and writes answers. The life of one connection is
// ours: httplib's own loop would keep a refused request's unread body on the
// connection and read it as the next request, and its idle wait does not end on stop.
class HttpServer final : public httplib::Server {
 public:
  HttpServer() {
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  }
  ~HttpServer() override {
    for (int fd : stopPipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // httplib's own stop() does nothing before the accept loop has started; closing the
  // listening socket here ends Run whenever Stop comes. Idle connections end too.
  void CloseListener() {
    if (!stopping_.exchange(true) && stopPipe_[1] >= 0) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &byte, 1);
    }
    // httplib drops the body of an answer still being written once the listener is
    // gone, so answers already under way are let out first (bounded).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (answering_.load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
  }

  // httplib listens with a backlog of 5: bursts of connections would be refused.
  bool WidenBacklog() {
    socket_t sock = svr_sock_.load();
    return sock != INVALID_SOCKET && ::listen(sock, kListenBacklog) == 0;
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    ConnectionState state;
    state.refusing = tRefusing;
    tConnection = &state;
    const int ioMs = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
    ConnectionStream stream(sock, state.refusing ? kRefusedWaitMs : ioMs);
    const int idleMs = state.refusing ? kRefusedWaitMs : static_cast<int>(keep_alive_timeout_sec_ * 1000);
    bool ok = true;
    for (std::size_t served = 0; served < keep_alive_max_count_ && !stopping_; ++served) {
      if (!nextRequestArrives(sock, idleMs)) break;
      // Counted before stopping_ is read again: a stop either sees this answer or
      // this connection sees the stop.
      ++answering_;
      if (stopping_) {
        --answering_;
        break;
      }
      const bool last = state.refusing || served + 1 == keep_alive_max_count_;
      bool closed = false;
      ok = process_request(stream, last, closed, nullptr);
      --answering_;
      if (!ok || closed || last || state.closeAfter) break;
    }
    tConnection = nullptr;
    if (state.closeAfter) {
      linger(sock);
    } else {
      ::shutdown(sock, SHUT_RDWR);
    }
    ::close(sock);
    return ok;
  }

  // True when the socket has data (or its end) before the limit, false on stop.
  bool nextRequestArrives(socket_t sock, int limitMs) const {
    pollfd p[2] = {{sock, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(p, stopPipe_[0] >= 0 ? 2 : 1, limitMs);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && p[0].revents != 0 && p[1].revents == 0;
    }
  }

  static void linger(socket_t sock) {
    ::shutdown(sock, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    char sink[16384];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      // A client that sends nothing more for a moment has nothing left in flight.
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), kLingerQuietMs))) <= 0) return;
      ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  }

  int stopPipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> answering_{0};  // requests being processed or answered now
};

bool sameSecret(const std::string& given, const std::string& token) {
  // The length is no secret (always 32 hex digits); the content is compared in
  // constant time.
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The body length the head declares; 0 when it declares none, the maximum when the
// value is not a number (so it is refused).
std::size_t declaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  const std::string text = req.get_header_value("Content-Length");
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return static_cast<std::size_t>(-1);
  return n;
}

// One of the worker slots that long calls may take; not held when all are taken.
class LongCallSlot {
 public:
  LongCallSlot(std::atomic<std::size_t>& count, bool isLong) : count_(isLong ? &count : nullptr) {
    if (count_ != nullptr && count_->fetch_add(1) >= kMaxWorkers - kShortCallShare) {
      count_->fetch_sub(1);
      count_ = nullptr;
      held_ = false;
    }
  }
  ~LongCallSlot() {
    if (count_ != nullptr) count_->fetch_sub(1);
  }
  LongCallSlot(const LongCallSlot&) = delete;
  LongCallSlot& operator=(const LongCallSlot&) = delete;
  bool Held() const { return held_; }

 private:
  std::atomic<std::size_t>* count_;
  bool held_ = true;
};

std::string envelopeError(const std::string& message) {
  // The envelope is fixed; only the message varies, written by the project's quoting.
  return "{\"ok\":false,\"error\":" + json::Quote(message) + "}";
}

std::string envelopeResult(const std::string& resultJson) {
  // resultJson is already JSON written by the project's writer; re-reading it would
  // turn single-precision fields into doubles and change how they are written.
  return "{\"ok\":true,\"result\":" + resultJson + "}";
}

// Serve mode's transport: each call is a POST of its arguments to /bridge/<Method> with
// the token. The token arrives in the fragment, which no request carries; it is kept for
// this tab so a reload without it still works, and taken out of the visible address.
constexpr std::string_view kFetchTransport = R"JS(  const key = 'tulvar-serve-token';
  const fragment = new URLSearchParams(location.hash.slice(1));
  if (fragment.has('token')) {
    try { sessionStorage.setItem(key, fragment.get('token')); } catch (error) { /* storage off: calls will be refused */ }
    fragment.delete('token');
    const rest = fragment.toString();
    history.replaceState(history.state, '', location.pathname + location.search + (rest ? '#' + rest : ''));
  }
  const token = () => { try { return sessionStorage.getItem(key) || ''; } catch (error) { return ''; } };
  const send = async (method, args) => {
    const response = await fetch('/bridge/' + encodeURIComponent(method), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tulvar-Token': token() },
      body: JSON.stringify(args),
      cache: 'no-store',
      credentials: 'omit',
    });
    let reply;
    try {
      reply = await response.json();
    } catch (error) {
      throw new Error(`${method}: respuesta no válida del backend (HTTP ${response.status})`);
    }
    if (reply && reply.ok === true) return reply.result;
    throw new Error(reply && typeof reply.error === 'string' ? reply.error : `${method}: HTTP ${response.status}`);
  };)JS";

// The embedded index.html, whose meta tag names the page's policy.
std::string_view embeddedIndex() {
  const Asset* index = FindAsset("index.html");
  return index != nullptr ? index->body : std::string_view();
}

}  // namespace

std::string ServeBridgeScript() { return BridgeScriptOver(kFetchTransport); }

struct Server::Impl {
  const Bridge& bridge;
  ServeOptions options;
  HttpServer http;
  int port = 0;
  std::string host;    // the one Host header accepted: 127.0.0.1:PORT
  std::string origin;  // the one Origin accepted: http://127.0.0.1:PORT
  std::string policy = PagePolicy(embeddedIndex());
  std::string bridgeScript = ServeBridgeScript();
  std::atomic<bool> stopped{false};
  mutable std::atomic<std::size_t> longCalls{0};

  Impl(const Bridge& b, ServeOptions o) : bridge(b), options(std::move(o)) {}

  void routes();
  bool refuse(const httplib::Request& req, httplib::Response& res) const;
  void serveFile(const httplib::Request& req, httplib::Response& res) const;
  void serveCall(const httplib::Request& req, httplib::Response& res) const;
};

bool Server::Impl::refuse(const httplib::Request& req, httplib::Response& res) const {
  // Everything here is decided on the head alone, before any body is read.
  int status = 0;
  const char* why = nullptr;
  if (tConnection != nullptr && tConnection->refusing) {
    status = 503;
    why = "servidor ocupado: reintente en un momento";
  } else if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) {
    // Only this address may talk to the server: a page of another origin, or a name
    // that rebinds to the loopback address, is turned away before any route runs.
    status = 403;
    why = "host no permitido";
  } else if (req.has_header("Origin") &&
             (req.get_header_value_count("Origin") != 1 || req.get_header_value("Origin") != origin)) {
    status = 403;
    why = "origen no permitido";
  } else if (req.path.rfind("/bridge/", 0) == 0 && req.method != "GET" &&
             !sameSecret(req.get_header_value(kTokenHeader), options.token)) {
    status = 403;
    why = "token no válido";
  } else if (declaredLength(req) > kMaxRequestBody) {
    status = 413;
    why = "cuerpo demasiado grande";
  }
  if (why == nullptr) return false;
  res.status = status;
  if (status == 503) res.set_header("Retry-After", kRetryAfterSeconds);
  res.set_header("Cache-Control", "no-store");
  res.set_header("Connection", "close");
  res.set_content(envelopeError(why), kJson);
  if (tConnection != nullptr) tConnection->closeAfter = true;
  return true;
}

void Server::Impl::serveFile(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-cache");
  if (req.path == "/bridge.js") {
    res.set_content(bridgeScript, "text/javascript; charset=utf-8");
    return;
  }
  const Asset* asset = FindAsset(req.path == "/" ? std::string_view("index.html") : std::string_view(req.path));
  if (asset == nullptr) {
    res.status = 404;
    res.set_content("no encontrado", "text/plain; charset=utf-8");
    return;
  }
  if (asset->path == "index.html") res.set_header("Content-Security-Policy", policy);
  // Compressed once and kept (shell/assets); given to httplib as a sized provider, which
  // it sends as it is instead of compressing the body again on every request.
  const EncodedAsset encoded = EncodeFor(*asset, req.get_header_value("Accept-Encoding"));
  res.set_header("Vary", "Accept-Encoding");
  if (!encoded.etag.empty()) {
    res.set_header("ETag", std::string(encoded.etag));
    if (req.get_header_value("If-None-Match") == encoded.etag) {
      res.status = 304;
      return;
    }
  }
  if (!encoded.contentEncoding.empty()) res.set_header("Content-Encoding", std::string(encoded.contentEncoding));
  const std::string_view body = encoded.body;
  res.set_content_provider(body.size(), std::string(asset->contentType),
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body.data() + offset, length);
                           });
}

namespace {

// Sends a bridge answer as it is. httplib compresses every set_content body again on each
// request (brotli when the browser offers it), which took close to a minute for a 6 MB answer
// and gains nothing on the loopback; a sized provider goes out uncompressed.
void sendAsIs(httplib::Response& res, std::string body, const char* contentType) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), contentType,
                           [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

}  // namespace

void Server::Impl::serveCall(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("Cache-Control", "no-store");
  // The token was checked before the body was read.
  const std::string method = req.matches[1];
  if (!Bridge::Has(method)) {
    res.status = 404;
    res.set_content(envelopeError("método desconocido: " + method), kJson);
    return;
  }
  // Long calls may hold every worker but the short share.
  LongCallSlot slot(longCalls, !Bridge::IsShort(method));
  if (!slot.Held()) {
    res.status = 503;
    res.set_header("Retry-After", kRetryAfterSeconds);
    res.set_content(envelopeError("demasiadas ejecuciones a la vez: reintente en un momento"), kJson);
    return;
  }
  // This runs on the connection's own worker, so calls overlap.
  Result<std::string> result = bridge.Call(method, req.body);
  sendAsIs(res, result ? envelopeResult(*result) : envelopeError(result.error().message()), kJson);
}

void Server::Impl::routes() {
  http.new_task_queue = [] { return new WorkerPool(); };
  http.set_read_timeout(kIoSeconds);
  http.set_write_timeout(kIoSeconds);
  http.set_keep_alive_timeout(kIdleSeconds);
  http.set_keep_alive_max_count(1000);
  // A backstop for bodies without a declared length (chunked); a declared one is
  // refused before the first byte of it is read.
  http.set_payload_max_length(kMaxRequestBody);
  http.set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, which would let a second server (ours or
  // another program of this user) share the port and take part of the connections.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuse(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" hears the refusal before sending its body.
  http.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuse(req, res) ? res.status : 100;
  });
  // Any refusal, also httplib's own (a malformed head, a body over the limit), ends
  // the connection: what follows on it may be the rest of an unread body.
  http.set_logger([](const httplib::Request&, const httplib::Response& res) {
    if (res.status >= 400 && tConnection != nullptr) tConnection->closeAfter = true;
  });
  http.Post(R"(/bridge/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) { serveCall(req, res); });
  http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serveFile(req, res); });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(envelopeError("error interno del servidor"), kJson);
  });
}

Server::Server(const Bridge& bridge, ServeOptions options) : impl_(std::make_unique<Impl>(bridge, std::move(options))) {
  impl_->routes();
}

Server::~Server() { Stop(); }

Error Server::Bind() {
  Impl& s = *impl_;
  if (s.options.token.empty()) {
    unsigned char bits[16];
    if (Error e = utils::RandomBytes(bits, sizeof bits)) return Wrap("no se pudo crear el token", e);
    s.options.token = utils::HexEncode(bits, sizeof bits);
  }
  if (s.options.port < 0 || s.options.port > 65535) {
    return Fail("puerto no válido: " + std::to_string(s.options.port));
  }
  if (s.options.port == 0) {
    s.port = s.http.bind_to_any_port(kHost);
    if (s.port <= 0) return Fail(std::string("no se pudo escuchar en ") + kHost);
  } else {
    if (!s.http.bind_to_port(kHost, s.options.port)) {
      return Fail(std::string("no se pudo escuchar en ") + kHost + ":" + std::to_string(s.options.port));
    }
    s.port = s.options.port;
  }
  if (!s.http.WidenBacklog()) return Fail(std::string("no se pudo escuchar en ") + kHost);
  s.host = std::string(kHost) + ":" + std::to_string(s.port);
  s.origin = "http://" + s.host;
  return {};
}

Error Server::Run() {
  if (impl_->port == 0) return Fail("el servidor no está escuchando");
  if (!impl_->http.listen_after_bind() && !impl_->stopped) {
    return Fail("el servidor dejó de aceptar conexiones");
  }
  return {};
}

void Server::Stop() {
  impl_->stopped = true;
  impl_->http.CloseListener();
}

int Server::Port() const { return impl_->port; }

const std::string& Server::Token() const { return impl_->options.token; }

std::string Server::Url() const { return "http://" + impl_->host + "/#token=" + impl_->options.token; }

}  // namespace tulvar::shell
