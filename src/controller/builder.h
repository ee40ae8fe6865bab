// Prepares a flow document for a run.
#pragma once

#include "base/result.h"
#include "models/builder.h"

namespace tulvar::controller {

struct BuilderController {
  // Gives the document a fresh v4 UUID as its id.
  Result<models::Builder*> GenerateBuilder(models::Builder* doc) const;
};

}  // namespace tulvar::controller
