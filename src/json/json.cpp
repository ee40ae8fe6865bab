#include "json/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tulvar::json {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \uXXXX escape at s[i] (s[i] == '\\'), or -1.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

constexpr size_t kMaxDepth = 1000;

// Makes the text acceptable to the parser without changing its meaning under our
// rules: invalid UTF-8 becomes U+FFFD, and a \u escape of a lone surrogate becomes
// \ufffd. Also bounds nesting so that no later recursive walk can exhaust the stack.
Result<std::string> prepare(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  size_t depth = 0;
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    // The parser takes a NUL byte for the end of the input and would accept
    // "123\0garbage"; a raw NUL is never valid JSON, inside a string or out.
    if (c == '\0') return Fail("json: invalid character U+0000 at byte " + std::to_string(i));
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t n = utf8SequenceLength(in, i);
      if (n == 0) {
        out += kReplacement;
        i += 1;
      } else {
        out.append(in.substr(i, n));
        i += n;
      }
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      if (c == '[' || c == '{') {
        if (++depth > kMaxDepth) return Fail("json: nesting deeper than 1000 levels");
      }
      if ((c == ']' || c == '}') && depth > 0) --depth;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < in.size()) {
      int unit = escapedUnit(in, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int next = escapedUnit(in, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(in.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      out.append(in.substr(i, 2));
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

// Free-form numbers are doubles, whatever literal they came from.
void NumbersToDouble(Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer: {
      // The parser keeps non-negative integer literals unsigned, so a signed zero can
      // only come from "-0": it is negative zero, which the writer prints as "-0" again.
      const int64_t n = v.get<int64_t>();
      v = n == 0 ? -0.0 : static_cast<double>(n);
      break;
    }
    case Value::value_t::number_unsigned:
      v = static_cast<double>(v.get<uint64_t>());
      break;
    case Value::value_t::array:
    case Value::value_t::object:
      for (auto& item : v) NumbersToDouble(item);
      break;
    default:
      break;
  }
}

namespace {

void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(s, i);
      if (n == 0) {
        out += "\\ufffd";
        i += 1;
        continue;
      }
      // U+2028 and U+2029 break JavaScript string literals.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// Shortest text that reads back to the same value; plain decimals for magnitudes in
// [1e-6, 1e21), otherwise an exponent with a sign and no leading zeros. The digits
// always come from the shortest scientific form: fixed-format to_chars would print
// every exact digit of a large integer (123456789012345683968 instead of
// 123456789012345680000), which is no longer than the shortest form but not it.
template <class F>
Result<std::string> formatShortest(F f, F small, F large) {
  if (!std::isfinite(f)) {
    return Fail(std::string("json: unsupported value: ") + (std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf")));
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // "-d.ddde+XX"
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

  std::string out = negative ? "-" : "";
  F a = std::fabs(f);
  if (a != 0 && (a < small || a >= large)) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
  } else if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += kReplacement;
      i += 1;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

Result<Value> ParseRaw(std::string_view text) {
  Result<std::string> prepared = prepare(text);
  if (!prepared) return prepared.error();
  Value v;
  try {
    v = Value::parse(*prepared);
  } catch (const nlohmann::json::exception& e) {
    // nlohmann's text names its own error id; keep the part that says what and where.
    std::string what = e.what();
    size_t cut = what.find("] ");
    return Fail("json: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
  }
  return v;
}

Result<Value> Parse(std::string_view text) {
  Result<Value> v = ParseRaw(text);
  if (v) NumbersToDouble(*v);
  return v;
}

Result<std::string> FormatNumber(double d) { return formatShortest<double>(d, 1e-6, 1e21); }
Result<std::string> FormatFloat32(float f) { return formatShortest<float>(f, 1e-6f, 1e21f); }

std::string Quote(std::string_view s) {
  std::string out;
  appendEscaped(out, s);
  return out;
}

void Writer::newline() {
  if (style_ != Style::Indented) return;
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.count++ > 0) out_.push_back(',');
  newline();
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({true, 0});
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({false, 0});
}

void Writer::EndObject() {
  bool any = !stack_.empty() && stack_.back().count > 0;
  if (!stack_.empty()) stack_.pop_back();
  if (any) newline();
  out_.push_back('}');
}

void Writer::EndArray() {
  bool any = !stack_.empty() && stack_.back().count > 0;
  if (!stack_.empty()) stack_.pop_back();
  if (any) newline();
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  beforeValue();
  appendEscaped(out_, key);
  out_.push_back(':');
  if (style_ == Style::Indented) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  appendEscaped(out_, s);
}

void Writer::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  beforeValue();
  out_ += "null";
}

void Writer::Int(int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
}

Error Writer::Number(double d) {
  Result<std::string> s = FormatNumber(d);
  if (!s) return s.error();
  beforeValue();
  out_ += *s;
  return {};
}

Error Writer::Float32(float f) {
  Result<std::string> s = FormatFloat32(f);
  if (!s) return s.error();
  beforeValue();
  out_ += *s;
  return {};
}

// Walks the tree with an explicit stack: the reader accepts 1000 levels, and a
// recursive walk that deep overflows the stack of a sanitizer build or a small thread.
Error Writer::Write(const Value& root) {
  struct Open {
    const Value* container;
    Value::const_iterator next;
  };
  std::vector<Open> open;
  const Value* v = &root;
  for (;;) {
    if (v != nullptr) {
      switch (v->type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
          Null();
          break;
        case Value::value_t::boolean:
          Bool(v->get<bool>());
          break;
        case Value::value_t::number_integer:
          Int(v->get<int64_t>());
          break;
        case Value::value_t::number_unsigned:
          beforeValue();
          out_ += std::to_string(v->get<uint64_t>());
          break;
        case Value::value_t::number_float:
          if (Error e = Number(v->get<double>())) return e;
          break;
        case Value::value_t::string:
          String(v->get_ref<const std::string&>());
          break;
        case Value::value_t::binary:
          return Fail("json: unsupported value: binary");
        case Value::value_t::array:
          BeginArray();
          open.push_back({v, v->cbegin()});
          break;
        case Value::value_t::object:
          BeginObject();  // nlohmann keeps object members in ascending byte order
          open.push_back({v, v->cbegin()});
          break;
      }
    }
    if (open.empty()) return {};
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      if (top.container->is_object()) {
        EndObject();
      } else {
        EndArray();
      }
      open.pop_back();
      v = nullptr;
      continue;
    }
    if (top.container->is_object()) Key(top.next.key());
    v = &*top.next;
    ++top.next;
  }
}

Result<std::string> Write(const Value& v, Style style) {
  Writer w(style);
  if (Error e = w.Write(v)) return e;
  return w.Take();
}

Result<std::string> Normalize(std::string_view text) {
  Result<Value> v = Parse(text);
  if (!v) return v.error();
  return Write(*v);
}

}  // namespace tulvar::json
