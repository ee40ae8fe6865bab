// The project's JSON rules: one reader and one writer for every JSON the backend
// reads or writes. Free-form values are nlohmann::json trees whose numbers are
// always 64-bit floats; the writer is our own (key order, escapes, number form).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tulvar::json {

using Value = nlohmann::json;

enum class Style {
  Compact,   // bridge and payloads: no white space
  Indented,  // files: two spaces per level, no final line end
};

// Reads one JSON text (RFC 8259). Invalid UTF-8 inside strings becomes U+FFFD,
// a lone surrogate escape becomes U+FFFD, every number becomes a double.
// Refuses anything else that is not JSON with a clear message.
Result<Value> Parse(std::string_view text);

// The same, but numbers keep the kind of their literal (integer or float), which the
// record reader needs to refuse "2.0" for an integer field.
Result<Value> ParseRaw(std::string_view text);

// Turns every number of a tree into a double.
void NumbersToDouble(Value& v);

// Replaces every byte that does not start a valid UTF-8 sequence by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Streaming writer with the project's rules.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bool(bool b);
  void Null();
  void Int(int64_t n);
  // Shortest form that reads back to the same double; fails for NaN and infinities.
  Error Number(double d);
  // The same for single precision.
  Error Float32(float f);
  // A free-form value: object keys in ascending byte order.
  Error Write(const Value& v);
  // A value that a Writer of the same style has written already, appended as it is.
  void Raw(std::string_view written);

  // Room for n bytes of output, for a caller that knows roughly how much it writes.
  void Reserve(size_t n) { out_.reserve(n); }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  struct Level {
    bool object;
    int count;
  };
  std::string out_;
  Style style_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// Writes a free-form value.
Result<std::string> Write(const Value& v, Style style = Style::Compact);

// A JSON string literal with the project's escapes.
std::string Quote(std::string_view s);

// Number text alone (the same form Writer::Number uses).
Result<std::string> FormatNumber(double d);
Result<std::string> FormatFloat32(float f);

// Parse, then write compact: keys sorted, numbers through doubles. Fails when the
// text is not JSON.
Result<std::string> Normalize(std::string_view text);

}  // namespace tulvar::json
