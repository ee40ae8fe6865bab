// The serve-mode HTTP server (cpp-httplib): the embedded page, a generated
// /bridge.js, and POST /bridge/<Method> answered through the shared dispatch table.
#include "shell/serve.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "base/log.h"
#include "json/json.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "utils/ids.h"

namespace tulvar::shell {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kTokenHeader = "X-Tulvar-Token";
constexpr const char* kJson = "application/json";

// One thread per connection, so a long call never waits behind idle keep-alive
// connections of the browser the way it would in a fixed pool. Finished threads are
// joined on the next connection; shutdown joins the rest.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    reapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                fn();
                                done->store(true);
                              }),
                              done});
  }

  void shutdown() override {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> lock(mu_);
      all.swap(workers_);
    }
    for (Worker& w : all) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::list<Worker> workers_;
};

// httplib's own stop() does nothing before the accept loop has started; closing the
// listening socket here ends Run whenever Stop comes.
class HttpServer final : public httplib::Server {
 public:
  void CloseListener() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
  }
};

bool sameSecret(const std::string& given, const std::string& token) {
  // The length is no secret (always 32 hex digits); the content is compared in
  // constant time.
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string envelopeError(const std::string& message) {
  // The envelope is fixed; only the message varies, written by the project's quoting.
  return "{\"ok\":false,\"error\":" + json::Quote(message) + "}";
}

std::string envelopeResult(const std::string& resultJson) {
  // resultJson is already JSON written by the project's writer; re-reading it would
  // turn single-precision fields into doubles and change how they are written.
  return "{\"ok\":true,\"result\":" + resultJson + "}";
}

// The policy of the page's own meta tag, so the header can never say otherwise.
std::string pagePolicy() {
  const Asset* index = FindAsset("index.html");
  if (index == nullptr) return "default-src 'self'";
  std::string_view html = index->body;
  size_t tag = html.find("http-equiv=\"Content-Security-Policy\"");
  if (tag == std::string_view::npos) return "default-src 'self'";
  size_t start = html.find("content=\"", tag);
  if (start == std::string_view::npos) return "default-src 'self'";
  start += 9;
  size_t end = html.find('"', start);
  if (end == std::string_view::npos) return "default-src 'self'";
  return std::string(html.substr(start, end - start));
}

}  // namespace

std::string ServeBridgeScript() {
  std::string names;
  for (const std::string& method : Bridge::Methods()) {
    if (!names.empty()) names += ", ";
    names += json::Quote(method);
  }
  // The token arrives in the fragment, which no request carries; it is kept for this
  // tab so a reload without it still works, and taken out of the visible address.
  return std::string(R"JS(// Serve mode: window.tulvar, one asynchronous function per backend method.
(() => {
  'use strict';
  const key = 'tulvar-serve-token';
  const fragment = new URLSearchParams(location.hash.slice(1));
  if (fragment.has('token')) {
    try { sessionStorage.setItem(key, fragment.get('token')); } catch (error) { /* storage off: calls will be refused */ }
    fragment.delete('token');
    const rest = fragment.toString();
    history.replaceState(history.state, '', location.pathname + location.search + (rest ? '#' + rest : ''));
  }
  const token = () => { try { return sessionStorage.getItem(key) || ''; } catch (error) { return ''; } };
  const asError = (reason) => {
    if (reason instanceof Error) return new Error(reason.message);
    if (typeof reason === 'string') return new Error(reason);
    if (reason && typeof reason.message === 'string') return new Error(reason.message);
    return new Error(String(reason));
  };
  const call = async (method, args) => {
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
  };
  const bridge = {};
  for (const method of [)JS") +
         names + R"JS(]) {
    bridge[method] = (...args) => call(method, args).catch((reason) => { throw asError(reason); });
  }
  Object.defineProperty(window, 'tulvar', { value: Object.freeze(bridge), enumerable: true });
})();
)JS";
}

struct Server::Impl {
  const Bridge& bridge;
  ServeOptions options;
  HttpServer http;
  int port = 0;
  std::string host;    // the one Host header accepted: 127.0.0.1:PORT
  std::string origin;  // the one Origin accepted: http://127.0.0.1:PORT
  std::string policy = pagePolicy();
  std::string bridgeScript = ServeBridgeScript();
  std::atomic<bool> stopped{false};

  Impl(const Bridge& b, ServeOptions o) : bridge(b), options(std::move(o)) {}

  void routes();
  bool refuse(const httplib::Request& req, httplib::Response& res) const;
  void serveFile(const httplib::Request& req, httplib::Response& res) const;
  void serveCall(const httplib::Request& req, httplib::Response& res) const;
};

bool Server::Impl::refuse(const httplib::Request& req, httplib::Response& res) const {
  // Only this address may talk to the server: a page of another origin, or a name
  // that rebinds to the loopback address, is turned away before any route runs.
  const char* why = nullptr;
  if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) {
    why = "host no permitido";
  } else if (req.has_header("Origin") &&
             (req.get_header_value_count("Origin") != 1 || req.get_header_value("Origin") != origin)) {
    why = "origen no permitido";
  }
  if (why == nullptr) return false;
  res.status = 403;
  res.set_content(envelopeError(why), kJson);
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

void Server::Impl::serveCall(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("Cache-Control", "no-store");
  if (!sameSecret(req.get_header_value(kTokenHeader), options.token)) {
    res.status = 403;
    res.set_content(envelopeError("token no válido"), kJson);
    return;
  }
  const std::string method = req.matches[1];
  if (!Bridge::Has(method)) {
    res.status = 404;
    res.set_content(envelopeError("método desconocido: " + method), kJson);
    return;
  }
  // This runs on the connection's own thread, so calls overlap.
  Result<std::string> result = bridge.Call(method, req.body);
  res.set_content(result ? envelopeResult(*result) : envelopeError(result.error().message()), kJson);
}

void Server::Impl::routes() {
  http.new_task_queue = [] { return new ThreadPerConnection(); };
  http.set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, which would let a second server (ours or
  // another program of this user) share the port and take part of the connections.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // An idle browser connection holds its thread until this runs out, and Stop waits
  // for it: short on loopback, where reconnecting costs nothing.
  http.set_keep_alive_timeout(1);
  http.set_keep_alive_max_count(1000);
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuse(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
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
