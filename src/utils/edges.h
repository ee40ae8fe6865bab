// Walking a flow document's edges the way every block walk does.
#pragma once

#include <string>

#include "models/builder.h"

namespace tulvar::utils {

// The first edge leaving `from`, in list order, whose target node exists; nullptr
// when there is none.
inline const models::Edges* FirstExistingEdge(const models::Builder& doc, const std::string& from) {
  for (const models::Edges* edge : doc.EdgesFrom(from)) {
    if (doc.Find(edge->To) != nullptr) return edge;
  }
  return nullptr;
}

}  // namespace tulvar::utils
