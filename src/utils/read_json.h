// Reading JSON: a whole file into a record, a list of records or a free-form
// value, and a text that may or may not be JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"
#include "json/json.h"

namespace tulvar::utils {

// The file's JSON as the record reader wants it (integer literals kept as such).
// A read or parse failure is returned unchanged.
Result<json::Value> ReadJSONValue(const std::string& path);

// Reads the whole file and decodes its JSON into destination by the record
// reader's rules; a read or decode failure is returned unchanged (on a decode
// failure the fields that could be read are filled in).
template <class T>
Error ReadJSON(const std::string& path, T& destination) {
  Result<json::Value> value = ReadJSONValue(path);
  if (!value) return value.error();
  return json::DecodeInto(*value, destination);
}

// The text without its surrounding white space (see TrimSpace), parsed as JSON;
// nothing when that is empty or not JSON.
std::optional<json::Value> ParseTrimmedJSON(std::string_view text);

// The text as a value: its JSON when the trimmed text parses, else the trimmed
// text as a string ("" for nothing but white space).
json::Value JSONOrTrimmedText(std::string_view text);

// JSONOrTrimmedText as the writer writes it, without a tree on the way when the text
// allows (see json::Normalize).
std::string WriteJSONOrTrimmedText(std::string_view text);

}  // namespace tulvar::utils
