/*
 * Turns file contents or loose text into JSON: a file is read whole and parsed raw, while loose
 * text is first trimmed of Unicode white space and falls back to a plain string when it does not
 * parse.
 */
#include "utils/read_json.h"

#include "utils/fs.h"
#include "utils/strings.h"

namespace tulvar::utils {

Result<json::Value> ReadJSONValue(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text) return text.error();
  return json::ParseRaw(*text);
}

std::optional<json::Value> ParseTrimmedJSON(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  Result<json::Value> parsed = json::Parse(trimmed);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

json::Value JSONOrTrimmedText(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (std::optional<json::Value> parsed = ParseTrimmedJSON(trimmed)) return std::move(*parsed);
  return std::string(trimmed);
}

std::string WriteJSONOrTrimmedText(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  // When Normalize fails, the trimmed text is quoted as a JSON string, the same string
  // JSONOrTrimmedText would keep.
  if (Result<std::string> written = json::Normalize(trimmed)) return std::move(*written);
  return json::Quote(trimmed);
}

}  // namespace tulvar::utils
