// The EndPoint node: sends one HTTP request and yields the response body.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "controller/output.h"
#include "controller/run_context.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

struct EndPointTyped {
  models::NodeInternal Node;
  models::EndPointConfig Config;
};

// Calls fn on every text of a config that a request is built from, and so may name
// variables: method, URL, params, headers, every auth field and the body of every mode.
template <class Config, class Fn>
void ForEachRequestText(Config& c, Fn&& fn) {
  auto& a = c.Auth;
  auto& b = c.Body;
  for (auto* s : {&c.Method, &c.Url, &a.BasicUser, &a.BasicPass, &a.BearerToken, &a.ApiKeyKey, &a.ApiKeyValue,
                  &b.Json, &b.Xml, &b.Text, &b.Sparql, &b.Binary}) {
    fn(*s);
  }
  for (auto* rows : {&c.Params, &c.Headers, &b.UrlEncoded, &b.FormData}) {
    for (auto& row : *rows) {
      fn(row.Key);
      fn(row.Value);
    }
  }
}

struct EndpointController {
  static Result<EndPointTyped> CreateEndPoint(const models::Nodes& node);

  // doc may be nullptr (the API client): then nothing is recorded anywhere and the
  // API client's time limit applies instead of the builder's. input is the running
  // text, sent as the body when the node has no body of its own.
  // On failure Text holds the error's own text.
  // The time limit comes from the run's settings, and the request is abandoned when
  // the run is cancelled.
  // Every call counts as a request sent in the context's counters, and as failed
  // when it fails.
  NodeOutput ExecuteNode(RunContext& ctx, models::Builder* doc, const std::string& input,
                         const models::Nodes& node) const;
  // The same with the node's config already decoded (a loop decodes it once and
  // sends it many times). loop is the id of the ForNode whose iteration sends it
  // ("" outside loops): the node's checks are counted under it.
  //
  // The enabled checks of the config are evaluated on the answer and counted in
  // ctx.Checks; they change nothing of the output unless the config asks to stop on
  // a failed check: the output is then the error of the first one that failed, with
  // Stop set, so the walk ends there.
  // A request that brought no answer fails every check with "no answer: " and its error.
  NodeOutput Execute(RunContext& ctx, models::Builder* doc, const std::string& input, const models::Nodes& node,
                     const models::EndPointConfig& cfg, std::string_view loop = {}) const;
  // The same under a context of its own, with the active settings.
  NodeOutput ExecuteNode(models::Builder* doc, const std::string& input, const models::Nodes& node) const;
};

}  // namespace tulvar::controller
