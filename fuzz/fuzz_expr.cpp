// Fuzzes the condition language. The whole input is evaluated as an expression
// against a fixed context; then the first line is evaluated against the rest of
// the input read as a JSON context, as a Router does with the running text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"
#include "utils/expr.h"

namespace {

const tulvar::json::Value& fixedContext() {
  static const tulvar::json::Value context = [] {
    tulvar::Result<tulvar::json::Value> v = tulvar::json::Parse(
        R"({"a":1,"b":"2","c":true,"n":null,"s":"hola","x":{"y":{"z":[1,"dos",{"t":3}]}},)"
        R"("items":["a","b","c"],"nan":"NaN","inf":"inf","e":"1e3","u":"\u00e9\u2028",)"
        R"("":{"":0},"deep":[[[[[1]]]]],"big":1e308,"neg":-0.0})");
    return v ? *v : tulvar::json::Value::object();
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tulvar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)utils::EvaluateExpression(text, fixedContext());

  const size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  Result<json::Value> context = json::Parse(text.substr(newline + 1));
  if (!context) return 0;
  // The Router hands over whatever the running text decodes to, object or not.
  (void)utils::EvaluateExpression(text.substr(0, newline), *context);
  return 0;
}
