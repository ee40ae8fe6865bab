#include "json/codec.h"

#include <cmath>
#include <limits>

#include "base/ascii.h"

namespace tulvar::json::detail {

std::string kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "value";
  }
}

Error kindError(const char* key, const Value& v, const char* want) {
  std::string where = (key != nullptr && *key != '\0') ? std::string(" for \"") + key + "\"" : std::string();
  return Fail("json: cannot read " + kindName(v) + where + " as " + want);
}

const Value* findKey(const Value& obj, std::string_view key) {
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &exact.value();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return &it.value();
  }
  return nullptr;
}

Error Codec<int64_t>::Read(const Value& v, int64_t& out, const char* key) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return {};
    }
  }
  return kindError(key, v, v.is_number() ? "a 64-bit integer" : "integer");
}

namespace {
// A number as a double. The parser keeps non-negative integer literals unsigned, so
// a signed integer zero is the literal "-0": negative zero, as NumbersToDouble reads it.
double numberAsDouble(const Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() == 0) return -0.0;
  return v.get<double>();
}
}  // namespace

Error Codec<double>::Read(const Value& v, double& out, const char* key) {
  if (!v.is_number()) return kindError(key, v, "number");
  out = numberAsDouble(v);
  return {};
}

Error Codec<float>::Read(const Value& v, float& out, const char* key) {
  if (!v.is_number()) return kindError(key, v, "number");
  double d = numberAsDouble(v);
  // Everything below the midpoint between the largest float and 2^128 rounds to a
  // finite float; the writer's shortest form of the largest float (3.4028235e+38)
  // lies above the largest float itself and must read back.
  if (std::fabs(d) >= 0x1.ffffffp127) return kindError(key, v, "single-precision number (out of range)");
  out = static_cast<float>(d);
  return {};
}

Error Codec<Value>::Read(const Value& v, Value& out, const char*) {
  out = v;
  NumbersToDouble(out);
  return {};
}

Error Codec<Time>::Read(const Value& v, Time& out, const char* key) {
  if (!v.is_string()) return kindError(key, v, "time text");
  Result<Time> t = ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return t.error();
  out = *t;
  return {};
}

Error Codec<Time>::Write(Writer& w, const Time& t) {
  w.String(FormatRFC3339(t));
  return {};
}

Error Codec<Duration>::Read(const Value& v, Duration& out, const char* key) {
  int64_t n = 0;
  if (Error e = Codec<int64_t>::Read(v, n, key)) return e;
  out = Duration(n);
  return {};
}

}  // namespace tulvar::json::detail
