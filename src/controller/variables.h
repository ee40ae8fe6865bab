// Which variable references of a flow nothing defines: what tulvar-run's
// --strict-vars refuses and what a run reports before it starts.
#pragma once

#include <string>
#include <vector>

#include "models/builder.h"
#include "utils/variables.h"

namespace tulvar::controller {

struct UndefinedReference {
  std::string NodeID;
  std::string NodeName;
  std::string Name;
};

// The references in the flow's EndPoint nodes that are neither a defined variable
// nor a built-in, in node order, each name once per node. A reference that holds a
// loop's placeholder key is the loop's to replace, not a variable.
std::vector<UndefinedReference> FindUndefined(const models::Builder& doc, const utils::Variables& vars);

}  // namespace tulvar::controller
