/*
 * Keeps the flow document's lookup indexes and the per-node state a run records. NormalizeNodes
 * builds an id map and per-node lists of leaving and entering edges, all raw pointers into the
 * Nodes and Edges vectors, so it has to run again whenever those vectors change. A copy rebuilds
 * the indexes over its own vectors instead of pointing into the source's. During a run,
 * UpdateNodeTime and UpdateNodeResponse write under the exclusive lock, while CopyNode and
 * RecordedResponse read under the shared one. Find, EdgesFrom and EdgesTo take no lock and rely on
 * the indexes being built before concurrent use.
 */
#include "models/builder.h"

namespace tulvar::models {

Builder::Builder(const Builder& other)
    : ID(other.ID),
      Name(other.Name),
      Description(other.Description),
      Version(other.Version),
      Language(other.Language),
      Nodes(other.Nodes),
      Edges(other.Edges),
      NodesHistory(other.NodesHistory) {
  // Only a source that was indexed gives an indexed copy; the source's maps are not copied because
  // their pointers lead into the source's vectors.
  if (!other.NodeInternal.empty() || !other.edgesFrom_.empty()) NormalizeNodes();
}

Builder& Builder::operator=(const Builder& other) {
  // Builds a copy with its own index, then move-assigns it; moving the vectors keeps their element
  // addresses, so the moved index stays valid.
  if (this != &other) *this = Builder(other);
  return *this;
}

void Builder::NormalizeNodes() {
  NodeInternal.clear();
  edgesFrom_.clear();
  edgesTo_.clear();
  // With no node list the index stays empty and Find returns nullptr for every id.
  if (Nodes) {
    NodeInternal.reserve(Nodes->size());
    for (models::Nodes& node : *Nodes) NodeInternal[node.ID] = &node;  // a later duplicate wins
  }
  if (Edges) {
    for (const models::Edges& edge : *Edges) {
      // Edges are indexed by their From and To text even when no node has that id, keeping list
      // order.
      edgesFrom_[edge.From].push_back(&edge);
      edgesTo_[edge.To].push_back(&edge);
    }
  }
}

models::Nodes* Builder::Find(const std::string& id) const {
  auto it = NodeInternal.find(id);
  return it == NodeInternal.end() ? nullptr : it->second;
}

namespace {
const std::vector<const Edges*>& edgesOf(const std::unordered_map<std::string, std::vector<const Edges*>>& index,
                                         const std::string& id) {
  // A missing id gets this one static empty list, so the returned reference stays valid without
  // allocating.
  static const std::vector<const Edges*> kNone;
  auto it = index.find(id);
  return it == index.end() ? kNone : it->second;
}
}  // namespace

const std::vector<const models::Edges*>& Builder::EdgesFrom(const std::string& id) const {
  return edgesOf(edgesFrom_, id);
}

const std::vector<const models::Edges*>& Builder::EdgesTo(const std::string& id) const { return edgesOf(edgesTo_, id); }

models::Nodes Builder::CopyNode(const models::Nodes& node) const {
  std::shared_lock lock(Mu.m);
  return node;
}

void Builder::UpdateNodeTime(const std::string& id) {
  // The stamps are taken before waiting for the lock, so contention does not delay them.
  json::Time now = json::Time::Now();
  auto mono = std::chrono::steady_clock::now();
  std::unique_lock lock(Mu.m);
  // An id missing from the index is ignored.
  if (models::Nodes* node = Find(id)) {
    node->StartedAt = now;
    node->startedMono = mono;
  }
}

void Builder::UpdateNodeResponse(const std::string& id, const std::string& text) {
  auto mono = std::chrono::steady_clock::now();
  std::unique_lock lock(Mu.m);
  if (models::Nodes* node = Find(id)) {
    node->Response = text;
    // A start marked in this process gives a clock-change-proof Elapsed: a response 250 ms after
    // UpdateNodeTime records 250 ms.
    if (node->startedMono) {
      node->Elapsed = std::chrono::duration_cast<json::Duration>(mono - *node->startedMono);
    } else {
      // An unmarked start clamps to the largest duration.
      node->Elapsed = json::Sub(json::Time::Now(), node->StartedAt);
    }
  }
}

std::string Builder::RecordedResponse(const models::Nodes& node) const {
  std::shared_lock lock(Mu.m);
  return node.Response;
}

}  // namespace tulvar::models
