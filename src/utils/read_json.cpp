#include "utils/read_json.h"

#include "utils/fs.h"

namespace tulvar::utils {

Result<json::Value> ReadJSONValue(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text) return text.error();
  return json::ParseRaw(*text);
}

}  // namespace tulvar::utils
