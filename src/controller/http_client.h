// The HTTP client of the executors: libcurl behind a process-wide pool of easy
// handles, so connections, DNS answers and TLS sessions are reused across calls.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tulvar::controller::http {

// Every request is cut off after this long unless the caller gives another limit.
inline constexpr std::chrono::milliseconds kDefaultTimeout{30000};

struct Request {
  std::string Method;  // sent as written
  std::string Url;     // already percent-encoded where a byte cannot stand raw
  // In sending order; a key may repeat and every value is sent.
  std::vector<std::pair<std::string, std::string>> Headers;
  // Nothing: a request without a body.
  std::optional<std::string> Body;
  std::chrono::milliseconds Timeout = kDefaultTimeout;
  // Headers that carry a credential besides Authorization and Cookie (an API key's
  // header): like those two, they are not sent on after a redirect to another
  // scheme, host or port.
  std::vector<std::string> CredentialHeaders;
  // When set, the transfer is abandoned once the flag turns true: at once when
  // WakeTransfers follows, within a tenth of a second otherwise.
  const std::atomic<bool>* Cancel = nullptr;
  // Whether the answer's headers are wanted in Response::Headers (most callers only
  // read the body, and collecting them costs a little on every call).
  bool WantHeaders = false;

  void AddHeader(std::string key, std::string value) { Headers.emplace_back(std::move(key), std::move(value)); }
  // The first value under key (compared without regard to case), if any.
  const std::string* Header(std::string_view key) const;
  // Refuses header names that are not HTTP tokens and values holding line breaks
  // or NUL, which would otherwise smuggle extra header lines onto the wire.
  Error Validate() const;
};

struct Response {
  long Status = 0;
  std::string Body;
  // The headers of the final answer (after redirects), in the order they came, names
  // as the server wrote them; only when the request asked for them.
  std::vector<std::pair<std::string, std::string>> Headers;
};

// Checks the method and the URL (scheme http or https, a URL libcurl can parse)
// and returns a request without headers. rawUrl goes through EncodeUrl first.
Result<Request> NewRequest(std::string method, std::string_view rawUrl, std::optional<std::string> body);

// Sends the request and reads the whole answer. Any status is a response; only
// transport and read failures are errors, worded `Get "URL": reason` (the URL as
// RedactUrl writes it). Redirects are followed (at most 10; 303, and 301/302 after a
// POST, continue as GET without the body); once a hop leaves the request's scheme,
// host and port, no credential header goes along. Compressed answers are decoded,
// proxy settings taken from the environment, certificates verified; no cookies, no retry.
Result<Response> Do(const Request& request);

// Closes every pooled connection that no request is using; the pool refills on demand.
void CloseIdleConnections();

// Makes every transfer that is waiting for the network look at its cancel flag now:
// whoever sets a request's cancel flag calls it after, so that the request ends at once.
void WakeTransfers();

// The URL with the password of its user information written as "***" (the user
// name kept), as every error text shows it.
std::string RedactUrl(std::string_view url);

// "GET" -> "Get": how a failed request names its method in an error text.
std::string MethodLabel(std::string_view method);

// True when s is a non-empty HTTP token (RFC 9110 tchar).
bool ValidToken(std::string_view s);

// The first letter and every letter after "-" in upper case, the others in lower
// case; a key that is not a token comes back unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// Percent-encodes every byte that cannot stand raw in a URL (blanks, controls,
// quotes, braces, non-ASCII, a "%" that starts no escape ...). Existing %XX escapes
// and every character with a meaning in a URL are kept.
std::string EncodeUrl(std::string_view url);

// Encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string EscapeComponent(std::string_view s);

// application/x-www-form-urlencoded: like EscapeComponent, but a blank becomes "+".
std::string EscapeForm(std::string_view s);

// The User-Agent sent with every request.
const std::string& UserAgent();

}  // namespace tulvar::controller::http
