#include "json/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "json/json_internal.h"

namespace tulvar::json {

using internal::AppendEscaped;
using internal::Utf8SequenceLength;

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t internal::Utf8SequenceLength(std::string_view s, size_t i) {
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

namespace {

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
// Nothing when the text is acceptable as it stands: then it is not copied.
Result<std::optional<std::string>> prepare(std::string_view in) {
  std::optional<std::string> out;  // made at the first change
  size_t kept = 0;                 // in[kept, i) is not in out yet
  auto replace = [&](size_t i, size_t n, std::string_view with) {
    if (!out) out.emplace().reserve(in.size() + with.size());
    out->append(in.substr(kept, i - kept));
    out->append(with);
    kept = i + n;
  };
  bool inString = false;
  size_t depth = 0;
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    // The parser takes a NUL byte for the end of the input and would accept
    // "123\0garbage"; a raw NUL is never valid JSON, inside a string or out.
    if (c == '\0') return Fail("json: invalid character U+0000 at byte " + std::to_string(i));
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t n = Utf8SequenceLength(in, i);
      if (n == 0) {
        replace(i, 1, kReplacement);
        n = 1;
      }
      i += n;
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      if (c == '[' || c == '{') {
        if (++depth > kMaxDepth) return Fail("json: nesting deeper than 1000 levels");
      }
      if ((c == ']' || c == '}') && depth > 0) --depth;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < in.size()) {
      int unit = escapedUnit(in, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int next = escapedUnit(in, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
        continue;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  if (out) out->append(in.substr(kept));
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

void internal::AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;  // s[plain, i) goes out as it is
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;  // the common case: stands for itself
      continue;
    }
    size_t n = 1;
    std::string_view escape;  // what stands for s[i, i + n), when it is not itself
    char control[] = "\\u00XX";
    if (c >= 0x80) {
      n = Utf8SequenceLength(s, i);
      if (n == 0) {
        n = 1;
        escape = "\\ufffd";
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        // U+2028 and U+2029 break JavaScript string literals.
        escape = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      }
    } else {
      switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '<': escape = "\\u003c"; break;
        case '>': escape = "\\u003e"; break;
        case '&': escape = "\\u0026"; break;
        default:
          if (c < 0x20) {
            control[4] = kHex[c >> 4];
            control[5] = kHex[c & 0xF];
            escape = std::string_view(control, 6);
          }
      }
    }
    if (!escape.empty()) {
      out.append(s.substr(plain, i - plain));
      out.append(escape);
      plain = i + n;
    }
    i += n;
  }
  out.append(s.substr(plain));
  out.push_back('"');
}

namespace {

// Shortest text that reads back to the same value; plain decimals for magnitudes in
// [1e-6, 1e21), otherwise an exponent with a sign and no leading zeros. The digits
// always come from the shortest scientific form: fixed-format to_chars would print
// every exact digit of a large integer (123456789012345683968 instead of
// 123456789012345680000), which is no longer than the shortest form but not it.
template <class F>
Error appendShortest(std::string& out, F f, F small, F large) {
  if (!std::isfinite(f)) {
    return Fail(std::string("json: unsupported value: ") + (std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf")));
  }
  // Whole numbers that the type holds exactly print as integers: that is their shortest
  // form too. Negative zero goes the long way, to keep its sign.
  constexpr F exact = std::is_same_v<F, float> ? F(1 << 24) : F(9007199254740992.0);
  if (std::fabs(f) < exact && f == std::trunc(f) && !(f == 0 && std::signbit(f))) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(f));
    out.append(buf, res.ptr);
    return {};
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // "-d.ddde+XX"
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  char digitBuf[32];
  size_t count = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digitBuf[count++] = c;
  }
  const std::string_view digits(digitBuf, count);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

  F a = std::fabs(f);
  if (a != 0 && (a < small || a >= large)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    char expBuf[8];
    auto written = std::to_chars(expBuf, expBuf + sizeof expBuf, exp < 0 ? -exp : exp);
    out.append(expBuf, written.ptr);
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1);
    out += '.';
    out += digits.substr(static_cast<size_t>(exp) + 1);
  }
  return {};
}

template <class F>
Result<std::string> formatShortest(F f, F small, F large) {
  std::string out;
  if (Error e = appendShortest(out, f, small, large)) return e;
  return out;
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8SequenceLength(text, i);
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
  Result<std::optional<std::string>> prepared = prepare(text);
  if (!prepared) return prepared.error();
  const std::string_view input = *prepared ? std::string_view(**prepared) : text;
  Value v;
  try {
    v = Value::parse(input.begin(), input.end());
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

Error internal::AppendNumber(std::string& out, double d) { return appendShortest<double>(out, d, 1e-6, 1e21); }

Result<std::string> FormatNumber(double d) { return formatShortest<double>(d, 1e-6, 1e21); }
Result<std::string> FormatFloat32(float f) { return formatShortest<float>(f, 1e-6f, 1e21f); }

std::string Quote(std::string_view s) {
  std::string out;
  AppendEscaped(out, s);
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
  AppendEscaped(out_, key);
  out_.push_back(':');
  if (style_ == Style::Indented) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendEscaped(out_, s);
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

void Writer::Raw(std::string_view written) {
  beforeValue();
  out_ += written;
}

Error Writer::Number(double d) {
  if (!std::isfinite(d)) return FormatNumber(d).error();
  beforeValue();
  return internal::AppendNumber(out_, d);
}

Error Writer::Float32(float f) {
  if (!std::isfinite(f)) return FormatFloat32(f).error();
  beforeValue();
  return appendShortest<float>(out_, f, 1e-6f, 1e21f);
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


}  // namespace tulvar::json
