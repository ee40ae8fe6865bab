// The EndPoint executor: turns a node's config into one HTTP request, sends it
// through the pooled client and records the answer in the flow document.
#include "controller/endpoint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "configuration/configuration.h"
#include "controller/http_client.h"
#include "json/codec.h"
#include "utils/crypto.h"
#include "utils/fs.h"
#include "utils/node_typed.h"
#include "utils/strings.h"
#include "utils/variables.h"

namespace tulvar::controller {

namespace {

constexpr const char* kDefaultContentType = "application/json";

struct BodyPlan {
  std::optional<std::string> bytes;  // nothing: no body at all
  std::string contentType;           // sent unless a row sets Content-Type itself
};

Result<std::string> readWholeFile(const std::string& path) {
  int err = 0;
  Result<std::string> bytes = utils::ReadFile(path, &err);
  if (!bytes) return Fail("no se pudo leer el archivo \"" + path + "\": " + utils::ErrnoText(err != 0 ? err : EIO));
  return bytes;
}

// The formData rows again, with the part's kind ("text" or "file") that the page
// keeps beside key and value: "kind" from the builder, "partType" from the API
// client's saved items. EndPointConfig itself has no place for it.
struct formRow {
  std::string Key;
  std::string Value;
  std::string Kind;
  std::string PartType;
  static constexpr auto Fields() {
    return std::tuple{json::Field("key", &formRow::Key), json::Field("value", &formRow::Value),
                      json::Field("kind", &formRow::Kind), json::Field("partType", &formRow::PartType)};
  }
  bool IsFile() const { return Kind == "file" || PartType == "file"; }
};
struct formBody {
  std::vector<formRow> FormData;
  static constexpr auto Fields() { return std::tuple{json::Field("formData", &formBody::FormData)}; }
};
struct formConfig {
  formBody Body;
  static constexpr auto Fields() { return std::tuple{json::Field("body", &formConfig::Body)}; }
};

// A name or file name inside a quoted Content-Disposition parameter.
std::string dispositionText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string baseName(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string randomBoundary() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string b = "----TulvarFormBoundary";
  for (int i = 0; i < 24; ++i) b += hex[rng() % 16];
  return b;
}

struct FormPart {
  std::string name;
  std::optional<std::string> fileName;  // set for file parts
  std::string content;
};

// A row is a file part exactly when its kind says "file"; its value is then the
// file's path. Any other row is text, whatever its value starts with.
Result<BodyPlan> multipartBody(const models::Nodes& node, utils::Expander& vars) {
  Result<formConfig> config = utils::GetNodeTyped<formConfig>(node);
  if (!config) return config.error();
  std::vector<formRow>& rows = config->Body.FormData;
  std::vector<FormPart> parts;
  parts.reserve(rows.size());
  for (formRow& row : rows) {
    vars.ExpandInPlace(row.Key);
    vars.ExpandInPlace(row.Value);
    if (!row.IsFile()) {
      parts.push_back({row.Key, std::nullopt, row.Value});
      continue;
    }
    Result<std::string> bytes = readWholeFile(row.Value);
    if (!bytes) return bytes.error();
    parts.push_back({row.Key, baseName(row.Value), std::move(*bytes)});
  }
  std::string boundary;
  for (bool clash = true; clash;) {
    boundary = randomBoundary();
    clash = false;
    for (const FormPart& p : parts) clash = clash || p.content.find(boundary) != std::string::npos;
  }
  std::string out;
  for (const FormPart& p : parts) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + dispositionText(p.name) + "\"";
    if (p.fileName) {
      out += "; filename=\"" + dispositionText(*p.fileName) + "\"\r\n";
      out += "Content-Type: application/octet-stream";
    }
    out += "\r\n\r\n";
    out += p.content;
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return BodyPlan{std::move(out), "multipart/form-data; boundary=" + boundary};
}

std::string urlencodedBody(const std::vector<models::UrlEncoded>& rows) {
  std::string out;
  for (const models::UrlEncoded& row : rows) {
    if (!out.empty()) out += '&';
    out += http::EscapeForm(row.Key) + "=" + http::EscapeForm(row.Value);
  }
  return out;
}

// The node's own body for its mode, else the running text (none when empty).
Result<BodyPlan> requestBody(const models::Body& body, const models::Nodes& node, const std::string& input,
                             utils::Expander& vars) {
  const std::string& mode = body.Mode;
  if (mode == "json" && !body.Json.empty()) return BodyPlan{body.Json, kDefaultContentType};
  if (mode == "xml" && !body.Xml.empty()) return BodyPlan{body.Xml, kDefaultContentType};
  if (mode == "text" && !body.Text.empty()) return BodyPlan{body.Text, kDefaultContentType};
  if (mode == "sparql" && !body.Sparql.empty()) return BodyPlan{body.Sparql, "application/sparql-query"};
  if (mode == "urlencoded" && !body.UrlEncoded.empty()) {
    return BodyPlan{urlencodedBody(body.UrlEncoded), "application/x-www-form-urlencoded"};
  }
  if (mode == "formdata" && !body.FormData.empty()) return multipartBody(node, vars);
  if (mode == "binary" && !body.Binary.empty()) {
    Result<std::string> bytes = readWholeFile(body.Binary);
    if (!bytes) return bytes.error();
    return BodyPlan{std::move(*bytes), "application/octet-stream"};
  }
  if (input.empty()) return BodyPlan{std::nullopt, kDefaultContentType};
  return BodyPlan{input, kDefaultContentType};
}

// Query parameters are joined to the URL's own query with "&" (a "?" starts one),
// before any fragment, and their keys and values are percent-encoded: what a row
// holds is what the server reads, a value "a b&c" included.
std::string withParams(std::string url, const std::vector<models::Params>& params) {
  if (params.empty()) return url;
  std::size_t hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  std::size_t query = url.find('?');
  bool first = query == std::string::npos;
  if (first) {
    url += '?';
  } else if (query + 1 < url.size() && url.back() != '&') {
    url += '&';
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) url += '&';
    url += http::EscapeComponent(params[i].Key) + "=" + http::EscapeComponent(params[i].Value);
  }
  return url + fragment;
}

// An API key in the query is an ordinary, escaped parameter, placed before any fragment.
std::string withQueryKey(std::string url, const std::string& key, const std::string& value) {
  std::size_t hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += http::EscapeComponent(key) + "=" + http::EscapeComponent(value);
  return url + fragment;
}

bool hasRow(const std::vector<models::Headers>& rows, const std::string& canonicalKey) {
  for (const models::Headers& row : rows) {
    if (http::CanonicalHeaderKey(row.Key) == canonicalKey) return true;
  }
  return false;
}

// The configured limit of the caller's kind: the builder's for a flow, the API
// client's without one; zero or less keeps the client's own.
std::chrono::milliseconds timeLimit(const configuration::AppConfig& config, bool inFlow) {
  const int64_t ms = inFlow ? config.TimeOutBuilder : config.TimeOutAPiClient;
  return ms > 0 ? std::chrono::milliseconds(ms) : http::kDefaultTimeout;
}

NodeOutput failed(Error err) {
  std::string text = err.message();
  return {std::move(text), std::move(err)};
}

// The credential values of a node and the sensitive variables put into its request,
// as they may stand in an error text (also URL-escaped). Error texts are shown,
// logged and printed by tulvar-run, so none of them may be repeated there.
std::vector<std::string> secretsOf(const models::Auth& auth, const std::vector<std::string>& sensitive) {
  std::vector<std::string> out;
  auto add = [&](const std::string& value) {
    if (value.empty()) return;
    out.push_back(value);
    std::string escaped = http::EscapeComponent(value);
    if (escaped != value) out.push_back(std::move(escaped));
  };
  for (const std::string* value : {&auth.BearerToken, &auth.BasicPass, &auth.ApiKeyValue}) add(*value);
  for (const std::string& value : sensitive) add(value);
  return out;
}

Error withoutSecrets(Error err, const std::vector<std::string>& secrets) {
  if (!err || secrets.empty()) return err;
  std::string text = utils::HideSecrets(err.message(), secrets);
  return text != err.message() ? Fail(std::move(text)) : err;
}

// Whether any field may name a variable; most configs name none and are sent
// without a copy.
bool holdsReference(const models::EndPointConfig& c) {
  bool found = false;
  ForEachRequestText(c, [&](const std::string& s) { found = found || s.find("{{") != std::string::npos; });
  return found;
}

// The config with every variable and built-in put in. The multipart rows are put
// in again where the body is built, from the node's own rows.
models::EndPointConfig expandConfig(models::EndPointConfig c, utils::Expander& vars) {
  ForEachRequestText(c, [&](std::string& s) { vars.ExpandInPlace(s); });
  return c;
}

// Counts every row of the place on one answer, in the run and in the call's output;
// the first row that failed, if any.
const CheckResult* countChecks(RunContext& ctx, CheckTallies::Place& place, const std::vector<CheckResult>& results,
                               NodeOutput& out) {
  const CheckResult* first = nullptr;
  for (size_t i = 0; i < results.size(); ++i) {
    ctx.Checks.Record(place, i, results[i]);
    if (results[i].Passed) {
      ++out.ChecksPassed;
    } else {
      ++out.ChecksFailed;
      if (first == nullptr) first = &results[i];
    }
  }
  return first;
}

int64_t wholeMillis(RunContext::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

NodeOutput send(RunContext& ctx, models::Builder* doc, const std::string& input, const models::Nodes& node,
                const models::EndPointConfig& written, CheckTallies::Place* checks) {
  // Built-ins are worked out once for this request, whichever fields name them.
  utils::Expander vars(ctx.Vars());
  std::optional<models::EndPointConfig> expanded;
  if (holdsReference(written)) expanded.emplace(expandConfig(written, vars));
  const models::EndPointConfig& cfg = expanded ? *expanded : written;
  const models::Auth& auth = cfg.Auth;
  // The multipart rows put more values in as the body is built: the secrets are
  // gathered when a failure is written.
  auto fail = [&](Error err) {
    err = withoutSecrets(std::move(err), secretsOf(auth, vars.SensitiveValues()));
    NodeOutput out = failed(std::move(err));
    if (checks != nullptr && !ctx.Cancelled()) {
      // No answer to look at: not one row held.
      std::vector<CheckResult> none(checks->Checks.Size(), CheckResult{false, "", "no answer: " + out.Text});
      countChecks(ctx, *checks, none, out);
    }
    return out;
  };

  std::string method = cfg.Method.empty() ? "GET" : cfg.Method;
  if (cfg.Url.empty()) return fail(Fail("URL cannot be empty"));
  std::string url = withParams(cfg.Url, cfg.Params);
  if (auth.Type == "apikey" && auth.ApiKeyIn == "query" && !auth.ApiKeyKey.empty()) {
    url = withQueryKey(std::move(url), auth.ApiKeyKey, auth.ApiKeyValue);
  }

  Result<BodyPlan> body = requestBody(cfg.Body, node, input, vars);
  ctx.NoteUndefined(vars.Undefined());
  if (!body) return fail(body.error());
  // HEAD has no body to send; the default header is still added below.
  std::optional<std::string> bytes = method == "HEAD" ? std::nullopt : std::move(body->bytes);

  Result<http::Request> request = http::NewRequest(std::move(method), url, std::move(bytes));
  if (!request) return fail(request.error());
  request->Timeout = timeLimit(ctx.Settings(), doc != nullptr);
  request->Cancel = &ctx.CancelFlag();

  // A Content-Type row in any letter case replaces the default: browsers copy
  // header names in lower case, and two contradicting types would go out.
  bool ownContentType = false;
  for (const models::Headers& row : cfg.Headers) {
    ownContentType = ownContentType || http::CanonicalHeaderKey(row.Key) == "Content-Type";
    request->AddHeader(http::CanonicalHeaderKey(row.Key), row.Value);
  }
  if (!ownContentType) request->AddHeader("Content-Type", body->contentType);

  if (auth.Type == "bearer") {
    const std::string& token = auth.BearerToken;
    request->AddHeader("Authorization",
                       token.find("Bearer ") != std::string::npos ? token : "Bearer " + token);
  } else if (auth.Type == "basic") {
    if (!hasRow(cfg.Headers, "Authorization")) {
      request->AddHeader("Authorization", "Basic " + utils::Base64Encode(auth.BasicUser + ":" + auth.BasicPass));
    }
  } else if (auth.Type == "apikey" && auth.ApiKeyIn != "query" && !auth.ApiKeyKey.empty()) {
    std::string key = http::CanonicalHeaderKey(auth.ApiKeyKey);
    if (!hasRow(cfg.Headers, key)) request->AddHeader(key, auth.ApiKeyValue);
    request->CredentialHeaders.push_back(std::move(key));
  }
  if (Error err = request->Validate()) return fail(std::move(err));

  const std::string& id = node.ID;
  if (doc != nullptr) doc->UpdateNodeTime(id);
  if (checks != nullptr) request->WantHeaders = checks->Checks.NeedsHeaders();
  const RunContext::TimePoint started = ctx.now();
  Result<http::Response> response = http::Do(*request);
  const int64_t millis = wholeMillis(ctx.now() - started);
  if (!response) return fail(response.error());
  std::string text = std::move(response->Body);
  if (doc != nullptr) doc->UpdateNodeResponse(id, text);
  NodeOutput out;
  if (checks != nullptr) {
    const Answer answer{response->Status, &response->Headers, text, millis};
    const std::vector<CheckResult> results = checks->Checks.Evaluate(answer);
    const CheckResult* first = countChecks(ctx, *checks, results, out);
    if (first != nullptr && cfg.StopOnCheckFailure) {
      const std::string& name = checks->Checks[static_cast<size_t>(first - results.data())].Name();
      // The answer was recorded above; the node's output is the failure, and the walk
      // that ran it goes no further.
      NodeOutput stop = failed(withoutSecrets(Fail("check \"" + name + "\" failed: " + first->Message),
                                              secretsOf(auth, vars.SensitiveValues())));
      stop.Stop = true;
      stop.ChecksPassed = out.ChecksPassed;
      stop.ChecksFailed = out.ChecksFailed;
      return stop;
    }
  }
  out.Text = std::move(text);
  return out;
}

// Every call counts as a request sent, and as failed when it gives an error.
NodeOutput counted(RunContext& ctx, NodeOutput out) {
  ctx.Counters.RequestsSent.fetch_add(1, std::memory_order_relaxed);
  if (out.Err) ctx.Counters.RequestsFailed.fetch_add(1, std::memory_order_relaxed);
  return out;
}

}  // namespace

Result<EndPointTyped> EndpointController::CreateEndPoint(const models::Nodes& node) {
  Result<models::EndPointConfig> config = utils::GetNodeTyped<models::EndPointConfig>(node);
  if (!config) return config.error();
  return EndPointTyped{node, std::move(*config)};
}

NodeOutput EndpointController::ExecuteNode(models::Builder* doc, const std::string& input,
                                           const models::Nodes& node) const {
  RunContext ctx;
  return ExecuteNode(ctx, doc, input, node);
}

NodeOutput EndpointController::ExecuteNode(RunContext& ctx, models::Builder* doc, const std::string& input,
                                           const models::Nodes& node) const {
  Result<EndPointTyped> typed = CreateEndPoint(node);
  if (!typed) return counted(ctx, failed(typed.error()));
  return Execute(ctx, doc, input, node, typed->Config);
}

NodeOutput EndpointController::Execute(RunContext& ctx, models::Builder* doc, const std::string& input,
                                       const models::Nodes& node, const models::EndPointConfig& cfg,
                                       std::string_view loop) const {
  CheckTallies::Place* checks = ctx.Checks.For(node, loop, cfg.Checks);
  return counted(ctx, send(ctx, doc, input, node, cfg, checks));
}

}  // namespace tulvar::controller
