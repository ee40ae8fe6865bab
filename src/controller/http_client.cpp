// libcurl behind a pool of easy handles: each request checks a handle out, uses it
// alone, and hands it back with its connections, which serve the next request. A
// thread keeps the handle it used last for its next request, so that the workers of a
// loop under load each keep their connection. A handle keeps the options common to
// every request; each request sets the rest.
#include "controller/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "utils/strings.h"

#ifndef TULVAR_VERSION
#define TULVAR_VERSION "0.1.0"
#endif

namespace tulvar::controller::http {

namespace {

// Idle handles kept beyond this are closed: parallel branches may briefly need
// many, but their connections are not worth holding forever.
constexpr std::size_t kMaxIdleHandles = 128;
constexpr long kMaxRedirects = 10;

// Hosts that never go through a proxy, as with the usual environment rules:
// the loopback interface is always reached directly.
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env == nullptr ? "" : env;
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

class CurlGlobal;
CurlGlobal& global();

// Process-wide libcurl state, built on first use and torn down at exit.
class CurlGlobal {
 public:
  CurlGlobal() : initCode_(curl_global_init(CURL_GLOBAL_DEFAULT)), noProxy_(noProxyList()) {
    if (initCode_ != CURLE_OK) return;
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlGlobal::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlGlobal::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~CurlGlobal() {
    for (Pair& p : idle_) release(p);
    if (share_ != nullptr) curl_share_cleanup(share_);
    if (initCode_ == CURLE_OK) curl_global_cleanup();
  }

  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  CURLcode initCode() const { return initCode_; }

  // A handle and the multi handle it runs in: the connections live in the multi's
  // cache, so the pair goes back to the pool together.
  struct Pair {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    uint64_t generation = 0;  // closeIdle's count when the pair was made
  };

  Pair take() {
    // The handle this thread gave back last, and with it its connection: a worker that
    // sends request after request keeps one connection without touching the pool.
    kept& mine = keptHere();
    if (mine.pair.easy != nullptr) {
      Pair p = mine.pair;
      mine.pair = {};
      if (p.generation == generation_.load(std::memory_order_relaxed)) return p;
      release(p);  // closed by closeIdle while this thread held it
    }
    {
      std::lock_guard lock(poolMu_);
      if (!idle_.empty()) {
        Pair p = idle_.back();
        idle_.pop_back();
        return p;
      }
    }
    Pair p{curl_easy_init(), curl_multi_init(), generation_.load(std::memory_order_relaxed)};
    if (p.multi != nullptr) {
      std::lock_guard lock(wakeMu_);
      multis_.push_back(p.multi);
    }
    if (p.easy == nullptr || p.multi == nullptr) {
      release(p);
      return {};
    }
    configure(p.easy);
    return p;
  }

  void closeIdle() {
    generation_.fetch_add(1, std::memory_order_relaxed);
    std::vector<Pair> pairs;
    {
      std::lock_guard lock(poolMu_);
      pairs.swap(idle_);
    }
    kept& mine = keptHere();
    if (mine.pair.easy != nullptr) pairs.push_back(std::exchange(mine.pair, {}));
    for (Pair& p : pairs) release(p);
  }

  // Every transfer that waits for the network looks at its cancel flag at once (an
  // idle handle's next wait ends at once too, and harmlessly).
  void wakeAll() {
    std::lock_guard lock(wakeMu_);
    for (CURLM* m : multis_) curl_multi_wakeup(m);
  }

  void give(Pair p) {
    // The options that every request sets stay; what points into the caller's
    // memory goes, so that nothing can reach it once the call has returned.
    forgetCaller(p.easy);
    if (p.generation != generation_.load(std::memory_order_relaxed)) {
      release(p);
      return;
    }
    kept& mine = keptHere();
    if (mine.pair.easy == nullptr && !mine.ending) {
      mine.pair = p;
      return;
    }
    {
      std::lock_guard lock(poolMu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(p);
        return;
      }
    }
    release(p);
  }

 private:
  // The pair a thread keeps between its requests; it goes to the pool when the
  // thread ends (the global state outlives every thread's, the main thread's too).
  struct kept {
    Pair pair;
    bool ending = false;
    ~kept() {
      ending = true;
      if (pair.easy != nullptr) global().give(std::exchange(pair, {}));
    }
  };
  static kept& keptHere() {
    thread_local kept k;
    return k;
  }

  // What every request asks of a handle, set once when the handle is made. The
  // options that differ between requests are set by each request.
  void configure(CURL* h) const {
    if (share_ != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by Do, hop by hop, so that credentials can be held back.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy_.c_str());
  }

  static void forgetCaller(CURL* h) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    // (This also makes the handle's method POST; every request sets its own.)
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  }

  void release(Pair& p) {
    if (p.multi != nullptr) {
      std::lock_guard lock(wakeMu_);
      multis_.erase(std::find(multis_.begin(), multis_.end(), p.multi));
    }
    if (p.easy != nullptr) curl_easy_cleanup(p.easy);
    if (p.multi != nullptr) curl_multi_cleanup(p.multi);
    p = {};
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlGlobal*>(self)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlGlobal*>(self)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLcode initCode_;
  std::string noProxy_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex poolMu_;
  std::vector<Pair> idle_;
  std::atomic<uint64_t> generation_{0};
  std::mutex wakeMu_;
  std::vector<CURLM*> multis_;  // of every pair that exists
};

CurlGlobal& global() {
  static CurlGlobal g;
  return g;
}

// A checked-out pair: in this thread's hands only until it goes back.
class PooledHandle {
 public:
  explicit PooledHandle(CurlGlobal::Pair p) : pair_(p) {}
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  ~PooledHandle() {
    if (pair_.easy != nullptr) global().give(pair_);
  }
  explicit operator bool() const { return pair_.easy != nullptr; }
  CURL* get() const { return pair_.easy; }
  CURLM* multi() const { return pair_.multi; }

 private:
  CurlGlobal::Pair pair_;
};

// How often a transfer that waits for the network looks at its cancel flag unless
// WakeTransfers wakes it first. A waiting worker of a loop under load wakes this
// often: with a thousand of them every few milliseconds cost more than their requests.
constexpr int kCancelCheckMs = 100;

// curl_easy_perform, but in our own loop, so that a set cancel flag ends the transfer
// at once when WakeTransfers follows it (as RunContext::Cancel does), and within
// kCancelCheckMs otherwise, even while the peer is silent (libcurl's own progress
// callback may wait a whole second then).
CURLcode perform(const PooledHandle& handle, const std::atomic<bool>* cancel) {
  CURL* h = handle.get();
  CURLM* m = handle.multi();
  if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
      }
      break;
    }
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(m, nullptr, 0, cancel != nullptr ? kCancelCheckMs : 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(m, h);
  return result;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl takes an answer whose head breaks off before its blank line for a complete
// answer with an empty body. Each answer's head (redirects and 1xx included) starts
// with its status line and must end with the blank line.
size_t trackHeadEnd(char* data, size_t size, size_t count, void* ended) {
  const std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    *static_cast<bool*>(ended) = false;
  } else if (line == "\r\n" || line == "\n") {
    *static_cast<bool*>(ended) = true;
  }
  return size * count;
}

// ASCII letters and digits, and the marks that a token may hold. No locale: this
// runs for every character of every method and header name sent.
bool isTchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that carry a meaning in a URL, or need none: kept as written.
bool standsRawInUrl(unsigned char c) {
  if (c >= 0x80) return false;
  if (std::isalnum(c) != 0) return true;
  static constexpr std::string_view kept = "-._~:/?#[]@!$&'()*+,;=";
  return kept.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isUnreserved(unsigned char c) {
  return (c < 0x80 && std::isalnum(c) != 0) || c == '-' || c == '.' || c == '_' || c == '~';
}

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0x0F];
}

// Double-quoted, with quotes, backslashes and control bytes escaped, for error texts.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The scheme before the first ":", or empty when the URL does not start with one.
std::string schemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  if (std::isalpha(static_cast<unsigned char>(url[0])) == 0) return "";
  for (std::size_t i = 1; i < colon; ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return "";
  }
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Framing is libcurl's business: a hand-written length would desynchronise the
// connection from the body actually sent.
bool isFramingHeader(std::string_view key) {
  return EqualFoldAscii(key, "Content-Length") || EqualFoldAscii(key, "Transfer-Encoding");
}

std::string transportReason(CURL* h, CURLcode rc, const char* errbuf, std::chrono::milliseconds limit) {
  std::string reason = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  // Name the limit, so the user can tell which setting cut the request off.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return "time limit of " + std::to_string(limit.count()) + " ms exceeded: " + reason;
  }
  if (rc == CURLE_COULDNT_CONNECT) {
    long osErr = 0;
    if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr) == CURLE_OK && osErr != 0) {
      std::string os = utils::ErrnoText(static_cast<int>(osErr));
      if (reason.find(os) == std::string::npos) reason += " (" + os + ")";
    }
  }
  return reason;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// Scheme, host and port (the scheme's default when none is written), as libcurl
// reads them; nothing for a URL it cannot parse.
std::optional<Origin> originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin origin;
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return false;
    out = text;
    curl_free(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, origin.scheme) || !part(CURLUPART_HOST, 0, origin.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port)) {
    return std::nullopt;
  }
  return origin;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isCredentialHeader(const Request& request, std::string_view key) {
  if (EqualFoldAscii(key, "Authorization") || EqualFoldAscii(key, "Cookie")) return true;
  for (const std::string& name : request.CredentialHeaders) {
    if (EqualFoldAscii(key, name)) return true;
  }
  return false;
}

const std::string& agentLine() {
  static const std::string line = "User-Agent: " + UserAgent();
  return line;
}

// The request's header lines for libcurl, credential headers only when allowed.
bool headerLines(const Request& request, bool withCredentials, bool withBody, HeaderList& headers) {
  auto addLine = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    if (!headers) headers.reset(next);  // later appends return the same head
    return true;
  };
  bool ownExpect = false, ownAgent = false;
  for (const auto& [k, v] : request.Headers) {
    if (isFramingHeader(k)) continue;
    if (!withCredentials && isCredentialHeader(request, k)) continue;
    ownExpect = ownExpect || EqualFoldAscii(k, "Expect");
    ownAgent = ownAgent || EqualFoldAscii(k, "User-Agent");
    // "Key;" is libcurl's way to send a header with an empty value.
    if (!addLine(v.empty() ? k + ";" : k + ": " + v)) return false;
  }
  // In the list rather than as libcurl's user agent option, which formats its header
  // again for every request.
  if (!ownAgent && !addLine(agentLine())) return false;
  // Large bodies would otherwise wait for a "100 Continue" that many servers never send.
  return ownExpect || !withBody || addLine("Expect:");
}

void setMethod(CURL* h, const std::string& method, const std::string* body) {
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // These announce an empty body ("Content-Length: 0"); many servers refuse them without it.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// The header fields of the last answer that libcurl read (trailers and the answers
// of earlier redirect hops left out).
std::vector<std::pair<std::string, std::string>> finalHeaders(CURL* h) {
  std::vector<std::pair<std::string, std::string>> out;
  for (curl_header* field = curl_easy_nextheader(h, CURLH_HEADER, -1, nullptr); field != nullptr;
       field = curl_easy_nextheader(h, CURLH_HEADER, -1, field)) {
    out.emplace_back(field->name, field->value);
  }
  return out;
}

}  // namespace

const std::string* Request::Header(std::string_view key) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFoldAscii(k, key)) return &v;
  }
  return nullptr;
}

Error Request::Validate() const {
  if (!ValidToken(Method)) return Fail("invalid method " + quoted(Method));
  for (const auto& [k, v] : Headers) {
    if (!ValidToken(k)) return Fail("invalid header field name " + quoted(k));
    for (char ch : v) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) return Fail("invalid header field value for " + quoted(k));
    }
  }
  return {};
}

Result<Request> NewRequest(std::string method, std::string_view rawUrl, std::optional<std::string> body) {
  if (!ValidToken(method)) return Fail("invalid method " + quoted(method));
  // A loop sends the same URL over and over: the last one accepted on this thread is
  // not encoded and parsed again.
  thread_local std::string lastRaw, lastUrl;
  std::string url;
  if (!lastRaw.empty() && rawUrl == lastRaw) {
    url = lastUrl;
  } else {
    url = EncodeUrl(rawUrl);
    std::string scheme = schemeOf(url);
    if (scheme != "http" && scheme != "https") {
      return Fail(MethodLabel(method) + " " + quoted(RedactUrl(url)) + ": unsupported protocol scheme " + quoted(scheme));
    }
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed) return Fail("parse " + quoted(RedactUrl(url)) + ": out of memory");
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) return Fail("parse " + quoted(RedactUrl(url)) + ": " + curl_url_strerror(rc));
    lastRaw = rawUrl;
    lastUrl = url;
  }
  Request request;
  request.Method = std::move(method);
  request.Url = std::move(url);
  request.Body = std::move(body);
  return request;
}

Result<Response> Do(const Request& request) {
  if (Error err = request.Validate()) return err;
  // Written only when something fails.
  auto label = [&request] { return MethodLabel(request.Method) + " " + quoted(RedactUrl(request.Url)); };
  CurlGlobal& g = global();
  if (g.initCode() != CURLE_OK) return Fail(label() + ": " + curl_easy_strerror(g.initCode()));
  PooledHandle handle(g.take());
  if (!handle) return Fail(label() + ": cannot create an HTTP handle");
  CURL* h = handle.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string body;
  bool headEnded = false;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &trackHeadEnd);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &headEnded);

  std::string url = request.Url;
  std::string method = request.Method;
  const std::string* payload = request.Body ? &*request.Body : nullptr;
  // Needed only once an answer redirects.
  std::optional<std::optional<Origin>> origin;
  bool withCredentials = true;
  const auto deadline = std::chrono::steady_clock::now() + request.Timeout;

  for (long hop = 0;; ++hop) {
    HeaderList headers;
    if (!headerLines(request, withCredentials, payload != nullptr, headers)) return Fail(label() + ": out of memory");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Ask for gzip only when the caller did not choose an encoding itself; the answer
    // is decoded before the body is handed back. Not "br": servers that compress
    // each dynamic answer with brotli spend milliseconds on it.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.Header("Accept-Encoding") == nullptr ? "gzip" : nullptr);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    setMethod(h, method, payload);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));

    body.clear();
    headEnded = false;
    errbuf[0] = '\0';
    CURLcode rc = perform(handle, request.Cancel);
    if (rc != CURLE_OK) return Fail(label() + ": " + transportReason(h, rc, errbuf, request.Timeout));
    if (!headEnded) return Fail(label() + ": unexpected EOF");
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirect(status) || location == nullptr) {
      Response response;
      response.Status = status;
      response.Body = std::move(body);
      if (request.WantHeaders) response.Headers = finalHeaders(h);
      return response;
    }
    if (hop == kMaxRedirects) return Fail(label() + ": Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    std::string next = location;
    const std::string scheme = schemeOf(next);
    if (scheme != "http" && scheme != "https") {
      return Fail(label() + ": redirect to " + quoted(RedactUrl(next)) + ": unsupported protocol scheme " + quoted(scheme));
    }
    // Once the request has left its origin, credentials stay behind for good.
    if (!origin) origin = originOf(request.Url);
    if (!*origin || originOf(next) != *origin) withCredentials = false;
    const bool asGet = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
    if (asGet) {
      method = "GET";
      payload = nullptr;
    }
    url = std::move(next);
  }
}

void CloseIdleConnections() { global().closeIdle(); }

void WakeTransfers() { global().wakeAll(); }

std::string RedactUrl(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t at = url.rfind('@', end);
  if (at == std::string_view::npos || at < start) return std::string(url);
  std::size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string MethodLabel(std::string_view method) {
  std::string label(method);
  for (std::size_t i = 0; i < label.size(); ++i) {
    auto c = static_cast<unsigned char>(label[i]);
    label[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return label;
}

bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTchar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string CanonicalHeaderKey(std::string_view key) {
  if (!ValidToken(key)) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

std::string EncodeUrl(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      if (i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2])) {
        out += '%';
      } else {
        appendEscape(out, c);
      }
    } else if (standsRawInUrl(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

namespace {

// Percent-encodes every byte but the unreserved ones; a form body writes a space as '+'.
std::string escapeReserved(std::string_view s, bool spaceAsPlus) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (spaceAsPlus && c == ' ') {
      out += '+';
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

}  // namespace

std::string EscapeComponent(std::string_view s) { return escapeReserved(s, false); }

std::string EscapeForm(std::string_view s) { return escapeReserved(s, true); }

const std::string& UserAgent() {
  static const std::string agent = std::string("Tulvar/") + TULVAR_VERSION;
  return agent;
}

}  // namespace tulvar::controller::http
