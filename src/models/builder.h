// The flow document: nodes, edges, and the working state a run records in it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "constants/node_type.h"
#include "json/codec.h"

namespace tulvar::models {

// The identity part of every node, written at the node's own level.
struct NodeInternal {
  std::string ID;
  constants::NodeType Type;
  std::string Name;
  std::string Description;
  float X = 0;
  float Y = 0;

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("id", &NodeInternal::ID),     json::Field("type", &NodeInternal::Type),
        json::Field("name", &NodeInternal::Name), json::Field("description", &NodeInternal::Description),
        json::Field("x", &NodeInternal::X),       json::Field("y", &NodeInternal::Y),
    };
  }
};

struct Nodes : NodeInternal {
  json::Value Config;  // the kind's configuration, free-form
  std::string Response;
  std::string Request;  // never set; carried for the file form
  json::Time StartedAt;
  json::Duration Elapsed{0};
  // Monotonic twin of StartedAt for this process, so Elapsed ignores clock changes.
  std::optional<std::chrono::steady_clock::time_point> startedMono;

  static constexpr auto Fields() {
    return std::tuple_cat(NodeInternal::Fields(),
                          std::tuple{
                              json::Field("config", &Nodes::Config),
                              json::Field("Response", &Nodes::Response),
                              json::Field("Request", &Nodes::Request),
                              json::Field("StartedAt", &Nodes::StartedAt),
                              json::Field("Elapsed", &Nodes::Elapsed),
                          });
  }
};

struct Edges {
  std::string ID;
  std::string From;
  std::string To;
  std::string FromPort;
  std::string ToPort;

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("id", &Edges::ID),           json::Field("from", &Edges::From),
        json::Field("to", &Edges::To),           json::Field("fromPort", &Edges::FromPort),
        json::Field("toPort", &Edges::ToPort),
    };
  }
};

// Reserved per-node history; nothing fills it yet.
struct NodesHistory {
  std::string ID;
  std::string Name;
  float CurrentTime = 0;
  json::Value Request;
  json::Value Response;
};

// A reader/writer lock that a copy of its owner does not share.
struct RWMutex {
  RWMutex() = default;
  RWMutex(const RWMutex&) {}
  RWMutex& operator=(const RWMutex&) { return *this; }
  mutable std::shared_mutex m;
};

class Builder {
 public:
  Builder() = default;
  // A copy gets its own index over its own nodes.
  Builder(const Builder& other);
  Builder& operator=(const Builder& other);
  Builder(Builder&&) = default;
  Builder& operator=(Builder&&) = default;

  std::string ID;
  std::string Name;
  std::string Description;
  std::string Version;
  std::string Language;
  std::optional<std::vector<models::Nodes>> Nodes;
  std::optional<std::vector<models::Edges>> Edges;

  // The id index: refers to the elements of Nodes, owns nothing. Built by
  // NormalizeNodes before any concurrent use and only read afterwards.
  std::unordered_map<std::string, models::Nodes*> NodeInternal;
  std::unordered_map<std::string, models::NodesHistory> NodesHistory;
  std::unordered_map<std::string, std::vector<const models::Edges*>> edgesFrom_;
  std::unordered_map<std::string, std::vector<const models::Edges*>> edgesTo_;
  // Guards Response, StartedAt and Elapsed of the node records during a run.
  RWMutex Mu;

  static constexpr auto Fields() {
    return std::tuple{
        json::Field("id", &Builder::ID),
        json::Field("name", &Builder::Name),
        json::Field("description", &Builder::Description),
        json::Field("version", &Builder::Version),
        json::FieldOmitEmpty("language", &Builder::Language),
        json::Field("nodes", &Builder::Nodes),
        json::Field("edges", &Builder::Edges),
    };
  }

  // Builds the id index, and the edges leaving and entering each node in list order.
  void NormalizeNodes();
  // The indexed node, or nullptr.
  models::Nodes* Find(const std::string& id) const;
  const std::vector<const models::Edges*>& EdgesFrom(const std::string& id) const;
  const std::vector<const models::Edges*>& EdgesTo(const std::string& id) const;
  // A copy of the node taken under the lock, so a walk running beside a branch that
  // records into the same node reads a consistent record.
  models::Nodes CopyNode(const models::Nodes& node) const;
  void UpdateNodeTime(const std::string& id);
  void UpdateNodeResponse(const std::string& id, const std::string& text);
  // A copy of the node's recorded response, read under the lock.
  std::string RecordedResponse(const models::Nodes& node) const;
};

}  // namespace tulvar::models
