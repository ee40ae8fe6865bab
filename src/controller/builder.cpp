/*
 * Gives a flow document a fresh id in place and hands back the same pointer.
 */
#include "controller/builder.h"

#include "utils/ids.h"

namespace tulvar::controller {

Result<models::Builder*> BuilderController::GenerateBuilder(models::Builder* doc) const {
  doc->ID = utils::NewUUID();
  return doc;
}

}  // namespace tulvar::controller
