// Evaluation of the condition language's tree: paths read from the routing context,
// comparisons and the short-circuit runs of "&&" and "||".
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/expr_internal.h"

namespace tulvar::utils::expr_detail {
namespace {

// Function-local statics so comparison and logical nodes can return pointers that outlive the eval
// call.
const json::Value& trueValue() {
  static const json::Value v(true);
  return v;
}
const json::Value& falseValue() {
  static const json::Value v(false);
  return v;
}

// Strings count as numbers when the whole text parses, so "10" and 10 compare equal; booleans,
// null, objects and arrays do not convert.
bool toFloat(valueRef v, double& out) {
  if (v == nullptr) return false;
  switch (v->type()) {
    case json::Value::value_t::string:
      return parseDouble(v->get_ref<const std::string&>(), out) == numberStatus::ok;
    case json::Value::value_t::number_float:
      out = v->get<double>();
      return true;
    case json::Value::value_t::number_integer:
      out = static_cast<double>(v->get<int64_t>());
      return true;
    case json::Value::value_t::number_unsigned:
      out = static_cast<double>(v->get<uint64_t>());
      return true;
    default:
      return false;
  }
}

bool compareValues(std::string_view op, valueRef a, valueRef b) {
  const bool aNull = a == nullptr || a->is_null();
  const bool bNull = b == nullptr || b->is_null();
  // Null or an unresolved path: only "==" with both sides null is true, so a missing path != "x"
  // is false.
  if (aNull || bNull) return op == "==" && aNull && bNull;

  double x = 0;
  double y = 0;
  // Numeric when both sides convert: "2" < 10 is true; the string "nan" parses to NaN, so "nan" ==
  // "nan" is false.
  if (toFloat(a, x) && toFloat(b, y)) {
    if (op == "==") return x == y;
    if (op == "!=") return x != y;
    if (op == ">") return x > y;
    if (op == "<") return x < y;
    if (op == ">=") return x >= y;
    if (op == "<=") return x <= y;
    return false;
  }
  // Non-numeric strings and booleans support only equality; "a" < "b" is false.
  if ((a->is_string() && b->is_string()) || (a->is_boolean() && b->is_boolean())) {
    if (op == "==") return *a == *b;
    if (op == "!=") return *a != *b;
  }
  return false;
}

valueRef applyKey(valueRef current, const std::string& key) {
  if (current == nullptr || !current->is_object()) return nullptr;
  const auto it = current->find(key);
  return it == current->end() ? nullptr : &*it;
}

// toSlice: any JSON array is a list.
const json::Value* toSlice(valueRef v) { return v != nullptr && v->is_array() ? v : nullptr; }

// Empty brackets leave the value unchanged; a negative or out-of-range index, a non-array or a
// non-integer text gives nothing.
valueRef applyIndex(valueRef current, const std::string& text) {
  if (text.empty()) return current;
  const json::Value* list = toSlice(current);
  if (list == nullptr) return nullptr;
  int64_t index = 0;
  if (parseInt64(text, index) != numberStatus::ok) return nullptr;
  if (index < 0 || static_cast<uint64_t>(index) >= list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(index)];
}

// ".a.b[2].c" walks members and list elements; anything that does not resolve
// gives nothing, never an error. Byte-wise walking is safe: every character
// that steers it is ASCII.
valueRef resolvePath(const json::Value& context, std::string_view path) {
  // A path without the leading dot, a bare word included, resolves to nothing.
  if (path.empty() || path[0] != '.') return nullptr;
  valueRef current = &context;
  if (path == ".") return current;
  std::string key;
  std::string index;
  bool inBracket = false;
  // Empty keys are skipped, so ".a..b" reads like ".a.b" and the dot after "]" adds no step.
  auto flushKey = [&] {
    if (!key.empty()) current = applyKey(current, key);
    key.clear();
  };
  // ".a.b[2].c": "a" applied at the dot, "b" at "[", index 2 at "]", and "c" by the flush after
  // the loop.
  for (const char c : path.substr(1)) {
    if (c == '.' && !inBracket) {
      flushKey();
    } else if (c == '[') {
      flushKey();
      inBracket = true;
    } else if (c == ']') {
      current = applyIndex(current, index);
      index.clear();
      inBracket = false;
    } else if (inBracket) {
      index.push_back(c);
    } else {
      key.push_back(c);
    }
  }
  // The trailing applyIndex only acts on an unclosed bracket: ".a[1" still takes element 1 of "a".
  flushKey();
  return applyIndex(current, index);
}

}  // namespace

// Only the boolean true counts; numbers, strings and nothing are all false.
bool isTrue(valueRef v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

Result<valueRef> literalNode::eval(const json::Value&) const { return &val; }

Result<valueRef> pathNode::eval(const json::Value& context) const {
  return resolvePath(context, path);
}

// Both sides are always evaluated, left first; the left side's error wins.
Result<valueRef> comparisonNode::eval(const json::Value& context) const {
  auto a = left->eval(context);
  if (!a) return a.error();
  auto b = right->eval(context);
  if (!b) return b.error();
  return compareValues(op, *a, *b) ? &trueValue() : &falseValue();
}

Result<valueRef> logicalNode::eval(const json::Value& context) const {
  const bool isOr = op == "||";
  for (const nodePtr& operand : operands) {
    auto v = operand->eval(context);
    if (!v) return v.error();
    // "||" stops at the first true operand, "&&" at the first operand that is not true (a
    // non-boolean counts as not true); later operands are not evaluated, so their errors never
    // surface.
    if (isTrue(*v) == isOr) return isOr ? &trueValue() : &falseValue();
  }
  return isOr ? &falseValue() : &trueValue();
}

}  // namespace tulvar::utils::expr_detail
