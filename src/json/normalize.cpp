// Normalize: a JSON text as Write(Parse(text)) writes it. The usual text (an API's
// answer recorded by a bulk test, for one) is rewritten in one pass, without building
// a tree: members sorted, numbers in their shortest form, strings with the writer's
// escapes. Anything out of the ordinary (a \u escape, broken UTF-8, deep nesting, a
// number past the double range, a text that is not JSON) takes the long way through
// Parse and Write, which also give the error.
#include <algorithm>
#include <charconv>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/json_internal.h"

namespace tulvar::json {

namespace {

// Deeper texts take the long way, whose reader keeps its own stack.
constexpr size_t kMaxDepth = 64;

// Kept between texts, so that its buffers are made once.
class FastNormalizer {
 public:
  // False when the text needs the long way.
  bool Run(std::string_view in, std::string& out) {
    in_ = in;
    pos_ = 0;
    out.reserve(in.size() + 16);
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    return pos_ == in_.size();
  }

 private:
  struct Member {
    size_t keyAt, keyLength;      // in Level::keys
    bool keyVerbatim;             // written as it is, between quotes
    size_t valueAt, valueLength;  // in Level::values
    size_t order;                 // of appearance: the last of equal keys wins, as in Parse
  };
  // An object being read: its keys, decoded, and its values, written.
  struct Level {
    std::string keys, values;
    std::vector<Member> members;
  };

  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }
  bool atDigit() const { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; }
  void skipDigits() {
    while (atDigit()) ++pos_;
  }
  void skipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool value(std::string& out, size_t depth) {
    if (pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        const size_t start = pos_;
        std::string_view s;
        bool verbatim = false;
        if (!string(s, verbatim)) return false;
        if (verbatim) {
          out.append(in_.substr(start, pos_ - start));
        } else {
          internal::AppendEscaped(out, s);
        }
        return true;
      }
      case 't':
        return literal(out, "true");
      case 'f':
        return literal(out, "false");
      case 'n':
        return literal(out, "null");
      default:
        return number(out);
    }
  }

  bool literal(std::string& out, std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out += word;
    return true;
  }

  bool number(std::string& out) {
    const size_t start = pos_;
    if (at('-')) ++pos_;
    const size_t whole = pos_;
    if (at('0')) {
      ++pos_;
    } else if (atDigit()) {
      skipDigits();
    } else {
      return false;
    }
    const size_t point = pos_;
    if (at('.')) {
      ++pos_;
      if (!atDigit()) return false;
      skipDigits();
    }
    const size_t fractionEnd = pos_;
    bool exponent = false;
    if (at('e') || at('E')) {
      exponent = true;
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!atDigit()) return false;
      skipDigits();
    }
    if (!exponent && shortDecimal(out, start, whole, point, fractionEnd)) return true;
    // Correctly rounded, as the reader's conversions are; out of range goes the long way.
    double d = 0;
    const char* end = in_.data() + pos_;
    auto [ptr, ec] = std::from_chars(in_.data() + start, end, d);
    if (ec != std::errc() || ptr != end) return false;
    return !internal::AppendNumber(out, d);
  }

  // A literal of at most 15 digits and no exponent reads as the double nearest to it,
  // and no other decimal of at most 15 digits reads as that double: its shortest form
  // is the literal itself, less the fraction's trailing zeros ("-0.0" gives "-0").
  // Magnitudes under 1e-6 are written with an exponent, and go the long way.
  bool shortDecimal(std::string& out, size_t start, size_t whole, size_t point, size_t fractionEnd) {
    const size_t fraction = point < fractionEnd ? point + 1 : fractionEnd;
    if ((point - whole) + (fractionEnd - fraction) > 15) return false;
    size_t last = fractionEnd;  // past the last non-zero digit of the fraction
    while (last > fraction && in_[last - 1] == '0') --last;
    if (last > fraction && in_[whole] == '0' &&
        in_.find_first_not_of('0', fraction) - fraction >= 6) {
      return false;
    }
    out.append(in_.substr(start, point - start));
    if (last > fraction) out.append(in_.substr(point, last - point));
    return true;
  }

  // One character of a string that stands for itself; false for what needs the long
  // way. Clears `verbatim` when the writer escapes the character.
  bool plainCharacter(bool& verbatim) {
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c < 0x20) return false;
    if (c < 0x80) {
      if (c == '<' || c == '>' || c == '&') verbatim = false;
      ++pos_;
      return true;
    }
    const size_t n = internal::Utf8SequenceLength(in_, pos_);
    if (n == 3 && c == 0xE2 && in_[pos_ + 1] == '\x80' && (in_[pos_ + 2] == '\xA8' || in_[pos_ + 2] == '\xA9')) {
      verbatim = false;  // U+2028, U+2029
    }
    pos_ += n;
    return n != 0;
  }

  // The string whose opening quote is at pos_, decoded: a view of the input when it
  // has no escape, else of decoded_ (valid until the next string). `verbatim` tells
  // whether the writer would write it exactly as it stands in the input.
  bool string(std::string_view& s, bool& verbatim) {
    const size_t start = ++pos_;
    verbatim = true;
    // The usual string: printable ASCII up to its closing quote.
    for (size_t i = pos_; i < in_.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(in_[i]);
      if (c == '"') {
        s = in_.substr(start, i - start);
        pos_ = i + 1;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80 || c == '<' || c == '>' || c == '&') {
        pos_ = i;
        break;
      }
    }
    while (pos_ < in_.size() && in_[pos_] != '\\') {
      if (in_[pos_] == '"') {
        s = in_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (!plainCharacter(verbatim)) return false;
    }
    verbatim = false;
    decoded_.assign(in_.substr(start, pos_ - start));
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '"') {
        s = decoded_;
        ++pos_;
        return true;
      }
      if (c != '\\') {
        const size_t from = pos_;
        if (!plainCharacter(verbatim)) return false;
        decoded_.append(in_.substr(from, pos_ - from));
        continue;
      }
      if (pos_ + 1 >= in_.size()) return false;
      switch (in_[pos_ + 1]) {
        case '"': decoded_ += '"'; break;
        case '\\': decoded_ += '\\'; break;
        case '/': decoded_ += '/'; break;
        case 'b': decoded_ += '\b'; break;
        case 'f': decoded_ += '\f'; break;
        case 'n': decoded_ += '\n'; break;
        case 'r': decoded_ += '\r'; break;
        case 't': decoded_ += '\t'; break;
        default: return false;  // \u, or not JSON
      }
      pos_ += 2;
    }
    return false;
  }

  bool array(std::string& out, size_t depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    skipSpace();
    out += '[';
    if (at(']')) {
      ++pos_;
      out += ']';
      return true;
    }
    for (;;) {
      if (!value(out, depth)) return false;
      skipSpace();
      if (at(']')) {
        ++pos_;
        out += ']';
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
      skipSpace();
      out += ',';
    }
  }

  bool object(std::string& out, size_t depth) {
    if (depth > kMaxDepth) return false;
    if (levels_.size() < depth) levels_.resize(depth);
    Level& level = levels_[depth - 1];
    level.keys.clear();
    level.values.clear();
    level.members.clear();
    ++pos_;
    skipSpace();
    if (at('}')) {
      ++pos_;
      out += "{}";
      return true;
    }
    for (size_t order = 0;; ++order) {
      std::string_view key;
      bool verbatim = false;
      if (!at('"') || !string(key, verbatim)) return false;
      Member m{level.keys.size(), key.size(), verbatim, 0, 0, order};
      level.keys += key;
      skipSpace();
      if (!at(':')) return false;
      ++pos_;
      skipSpace();
      m.valueAt = level.values.size();
      if (!value(level.values, depth)) return false;
      m.valueLength = level.values.size() - m.valueAt;
      level.members.push_back(m);
      skipSpace();
      if (at('}')) {
        ++pos_;
        break;
      }
      if (!at(',')) return false;
      ++pos_;
      skipSpace();
    }

    const char* keys = level.keys.data();
    auto keyOf = [keys](const Member& m) { return std::string_view(keys + m.keyAt, m.keyLength); };
    std::vector<Member>& members = level.members;
    std::sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
      const int c = keyOf(a).compare(keyOf(b));
      return c != 0 ? c < 0 : a.order < b.order;
    });
    out += '{';
    bool first = true;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && keyOf(members[i]) == keyOf(members[i + 1])) continue;
      if (!first) out += ',';
      first = false;
      if (members[i].keyVerbatim) {
        out += '"';
        out += keyOf(members[i]);
        out += "\":";
      } else {
        internal::AppendEscaped(out, keyOf(members[i]));
        out += ':';
      }
      out.append(level.values, members[i].valueAt, members[i].valueLength);
    }
    out += '}';
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string decoded_;
  std::deque<Level> levels_;  // by depth; a deque, as the outer levels are in use meanwhile
};

}  // namespace

Result<std::string> Normalize(std::string_view text) {
  std::string out;
  // Usual texts share the thread's buffers; a large one gets its own, which do not
  // stay behind.
  constexpr size_t kShared = 64 * 1024;
  if (text.size() <= kShared) {
    thread_local FastNormalizer shared;
    if (shared.Run(text, out)) return out;
  } else if (FastNormalizer().Run(text, out)) {
    return out;
  }
  Result<Value> v = Parse(text);
  if (!v) return v.error();
  return Write(*v);
}

}  // namespace tulvar::json
