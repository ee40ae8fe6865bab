// Reads a node's free-form config into the config record of its kind.
#pragma once

#include <string>

#include "json/codec.h"
#include "models/builder.h"

namespace tulvar::utils {

// Writes the config as JSON and reads it back into a fresh T, so a config decodes
// exactly as the same JSON text would. A null or absent config gives an empty T.
template <class T>
Result<T> GetNodeTyped(const models::Nodes& node) {
  Result<std::string> text = json::Write(node.Config);
  if (!text) return text.error();
  return json::DecodeText<T>(*text);
}

}  // namespace tulvar::utils
