// The config records of the node kinds, read from a node's free-form config.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/codec.h"

namespace tulvar::models {

struct StartConfig {
  std::string Payload;
  static constexpr auto Fields() { return std::tuple{json::Field("payload", &StartConfig::Payload)}; }
};

// A key/value row: query parameters, headers and form fields share this shape.
struct Params {
  std::string Key;
  std::string Value;
  static constexpr auto Fields() {
    return std::tuple{json::Field("key", &Params::Key), json::Field("value", &Params::Value)};
  }
};
using Headers = Params;
using UrlEncoded = Params;
using FormData = Params;

struct Auth {
  std::string Type;
  std::string BasicUser;
  std::string BasicPass;
  std::string BearerToken;
  std::string ApiKeyKey;
  std::string ApiKeyValue;
  std::string ApiKeyIn;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("type", &Auth::Type),
        json::Field("basicUser", &Auth::BasicUser),
        json::Field("basicPass", &Auth::BasicPass),
        json::Field("bearerToken", &Auth::BearerToken),
        json::Field("apiKeyKey", &Auth::ApiKeyKey),
        json::Field("apiKeyValue", &Auth::ApiKeyValue),
        json::Field("apiKeyIn", &Auth::ApiKeyIn),
    };
  }
};

struct Body {
  std::string Mode;
  std::string Json;
  std::string Xml;
  std::string Text;
  std::string Sparql;
  std::vector<models::UrlEncoded> UrlEncoded;
  std::vector<models::FormData> FormData;
  std::string Binary;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("mode", &Body::Mode),           json::Field("json", &Body::Json),
        json::Field("xml", &Body::Xml),             json::Field("text", &Body::Text),
        json::Field("sparql", &Body::Sparql),       json::Field("urlencoded", &Body::UrlEncoded),
        json::Field("formData", &Body::FormData),   json::Field("binary", &Body::Binary),
    };
  }
};

// One check on an EndPoint's answer: what it looks at (target "status", "header",
// "json", "body" or "time"), the header name or JSON path, the operator and the
// expected value, as the dialog and the API client store it.
struct Check {
  bool Enabled = true;  // a row written without "enabled" is on, as the dialog shows it
  std::string Target;
  std::string Name;
  std::string Op;
  std::string Value;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("enabled", &Check::Enabled), json::Field("target", &Check::Target),
        json::Field("name", &Check::Name),       json::Field("op", &Check::Op),
        json::Field("value", &Check::Value),
    };
  }
};

struct EndPointConfig {
  std::string Method;
  std::string Url;
  std::vector<models::Params> Params;
  std::vector<models::Headers> Headers;
  models::Auth Auth;
  models::Body Body;
  std::vector<models::Check> Checks;
  bool StopOnCheckFailure = false;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("method", &EndPointConfig::Method),   json::Field("url", &EndPointConfig::Url),
        json::Field("params", &EndPointConfig::Params),   json::Field("headers", &EndPointConfig::Headers),
        json::Field("auth", &EndPointConfig::Auth),       json::Field("body", &EndPointConfig::Body),
        json::Field("checks", &EndPointConfig::Checks),
        json::Field("stopOnCheckFailure", &EndPointConfig::StopOnCheckFailure),
    };
  }
};

struct Mapping {
  std::string SourceNodeID;
  std::string Input;
  std::string Output;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("sourceNodeId", &Mapping::SourceNodeID),
        json::Field("input", &Mapping::Input),
        json::Field("output", &Mapping::Output),
    };
  }
};

struct TransformConfig {
  std::vector<models::Mapping> Mapping;
  static constexpr auto Fields() { return std::tuple{json::Field("mappings", &TransformConfig::Mapping)}; }
};

struct RouterRoute {
  std::string TargetID;
  std::string Condition;
  bool IsDefault = false;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("targetId", &RouterRoute::TargetID),
        json::Field("condition", &RouterRoute::Condition),
        json::Field("isDefault", &RouterRoute::IsDefault),
    };
  }
};

struct RouterConfig {
  std::vector<RouterRoute> Routes;
  static constexpr auto Fields() { return std::tuple{json::Field("routes", &RouterConfig::Routes)}; }
};

// A Parallel node has no settings, but its config must still be an object or null.
struct ParallelConfig {
  static constexpr auto Fields() { return std::tuple{}; }
};

struct ForListConfig {
  std::string Key;
  std::vector<std::string> Values;
  static constexpr auto Fields() {
    return std::tuple{json::Field("key", &ForListConfig::Key), json::Field("values", &ForListConfig::Values)};
  }
};

struct ForRangeConfig {
  bool Enabled = false;
  int64_t Start = 0;
  int64_t Count = 0;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("enabled", &ForRangeConfig::Enabled),
        json::Field("start", &ForRangeConfig::Start),
        json::Field("count", &ForRangeConfig::Count),
    };
  }
};

struct ForSimulationConfig {
  bool Enabled = false;
  int64_t MinDelay = 0;
  int64_t MaxDelay = 0;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("enabled", &ForSimulationConfig::Enabled),
        json::Field("minDelay", &ForSimulationConfig::MinDelay),
        json::Field("maxDelay", &ForSimulationConfig::MaxDelay),
    };
  }
};

// One stage of a rate schedule: the rate moves linearly to Rate over DurationSeconds.
struct ForLoadStage {
  double DurationSeconds = 0;
  double Rate = 0;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("durationSeconds", &ForLoadStage::DurationSeconds),
        json::Field("rate", &ForLoadStage::Rate),
    };
  }
};

// How a loop applies load. Mode "" or "sequential": one iteration after another on
// the loop's thread; "workers": Workers threads take the values; "rate": iterations
// start on a schedule (Rate per second, then Stages) on up to MaxWorkers threads.
struct ForLoadConfig {
  std::string Mode;
  int64_t Workers = 0;
  double Rate = 0;
  std::vector<ForLoadStage> Stages;
  int64_t MaxWorkers = 0;
  double MaxDurationSeconds = 0;  // 0: no limit
  bool KeepRecords = true;        // false: the summary only, no record per value
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("mode", &ForLoadConfig::Mode),
        json::Field("workers", &ForLoadConfig::Workers),
        json::Field("rate", &ForLoadConfig::Rate),
        json::Field("stages", &ForLoadConfig::Stages),
        json::Field("maxWorkers", &ForLoadConfig::MaxWorkers),
        json::Field("maxDurationSeconds", &ForLoadConfig::MaxDurationSeconds),
        json::Field("keepRecords", &ForLoadConfig::KeepRecords),
    };
  }
};

struct ForConfig {
  bool Enabled = false;
  std::vector<ForListConfig> Lists;
  std::vector<std::string> DefaultValues;
  std::string MainList;
  bool MeasureTimes = false;
  ForRangeConfig Range;
  ForSimulationConfig Simulation;
  ForLoadConfig Load;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("enabled", &ForConfig::Enabled),
        json::Field("lists", &ForConfig::Lists),
        json::Field("defaultValues", &ForConfig::DefaultValues),
        json::Field("mainList", &ForConfig::MainList),
        json::Field("measureTimes", &ForConfig::MeasureTimes),
        json::Field("range", &ForConfig::Range),
        json::Field("simulation", &ForConfig::Simulation),
        json::Field("load", &ForConfig::Load),
    };
  }
};

struct Exposes {
  std::string Name;
  std::string Type;
  std::string Value;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("name", &Exposes::Name),
        json::Field("Type", &Exposes::Type),
        json::Field("Value", &Exposes::Value),
    };
  }
};

struct WritePythonConfig {
  std::string Code;
  std::vector<models::Exposes> Exposes;
  static constexpr auto Fields() {
    return std::tuple{json::Field("code", &WritePythonConfig::Code), json::Field("exposes", &WritePythonConfig::Exposes)};
  }
};

struct CalcPyConfiguration {
  std::string File;
  std::string Target;
  static constexpr auto Fields() {
    return std::tuple{json::Field("file", &CalcPyConfiguration::File), json::Field("target", &CalcPyConfiguration::Target)};
  }
};

}  // namespace tulvar::models
