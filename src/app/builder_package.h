// Export and import of a flow document as an encrypted package (.tulvar), carried
// over the bridge as base64 text and sealed under this installation's package key.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "models/builder.h"

namespace tulvar::app {

// Seals the document; without one fails with "builder vacío". An empty language is
// filled in from the active configuration before sealing.
Result<std::string> ExportBuilderSecure(std::optional<models::Builder> doc);

// Opens a package and reads the flow document in it, with its id index built.
Result<models::Builder> ImportBuilderSecure(const std::string& base64Text);

}  // namespace tulvar::app
