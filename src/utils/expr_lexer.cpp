// The condition language's scanner: the text decoded to Unicode characters and cut
// into tokens.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/expr_internal.h"
#include "utils/strings.h"

namespace tulvar::utils::expr_detail {
namespace {

// ---------------------------------------------------------------------------
// Characters

// Every byte that does not start a valid sequence (overlong forms, surrogates and
// code points past U+10FFFF included) becomes one U+FFFD, so the scanner never
// sees a broken character and paths still match context keys, whose bad bytes
// the JSON reader replaced the same way.
std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(DecodeRune(s, i));
  return out;
}

// The Unicode White_Space property, complete.
bool isSpace(char32_t c) {
  if (c <= 0xFF) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0;
  }
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

struct CharRange {
  char32_t first;
  char32_t last;
};

bool inRanges(char32_t c, const CharRange* begin, const CharRange* end) {
  const CharRange* it =
      std::upper_bound(begin, end, c, [](char32_t v, const CharRange& r) { return v < r.first; });
  return it != begin && c <= std::prev(it)->last;
}

// Decimal digits (general category Nd) of Unicode 15, complete: every script's
// run of ten, plus the mathematical digit styles.
constexpr CharRange kDigits[] = {
    {0x0030, 0x0039},   {0x0660, 0x0669},   {0x06F0, 0x06F9},   {0x07C0, 0x07C9},
    {0x0966, 0x096F},   {0x09E6, 0x09EF},   {0x0A66, 0x0A6F},   {0x0AE6, 0x0AEF},
    {0x0B66, 0x0B6F},   {0x0BE6, 0x0BEF},   {0x0C66, 0x0C6F},   {0x0CE6, 0x0CEF},
    {0x0D66, 0x0D6F},   {0x0DE6, 0x0DEF},   {0x0E50, 0x0E59},   {0x0ED0, 0x0ED9},
    {0x0F20, 0x0F29},   {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},
    {0x1A90, 0x1A99},   {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},
    {0x1C50, 0x1C59},   {0xA620, 0xA629},   {0xA8D0, 0xA8D9},   {0xA900, 0xA909},
    {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},   {0xABF0, 0xABF9},
    {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9},
    {0x11450, 0x11459}, {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9},
    {0x11730, 0x11739}, {0x118E0, 0x118E9}, {0x11950, 0x11959}, {0x11C50, 0x11C59},
    {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11F50, 0x11F59}, {0x16A60, 0x16A69},
    {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149},
    {0x1E2F0, 0x1E2F9}, {0x1E4F0, 0x1E4F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
};

// Letters (general category L*) of the scripts a route condition is likely to
// name: Latin with all its extensions and IPA, Greek, Cyrillic, Armenian,
// Georgian, Hebrew, Arabic, Thai, kana, CJK ideographs (with extension A), Hangul
// syllables, alphabetic presentation forms and the full-width forms. Exact within
// those blocks; letters of other scripts end a bare word like any other symbol.
constexpr CharRange kLetters[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA},
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02C1}, {0x02C6, 0x02D1}, {0x02E0, 0x02E4},
    {0x02EC, 0x02EC}, {0x02EE, 0x02EE}, {0x0370, 0x0374}, {0x0376, 0x0377}, {0x037A, 0x037D},
    {0x037F, 0x037F}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03F5}, {0x03F7, 0x0481}, {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0559, 0x0559},
    {0x0560, 0x0588}, {0x05D0, 0x05EA}, {0x05EF, 0x05F2}, {0x0620, 0x064A}, {0x066E, 0x066F},
    {0x0671, 0x06D3}, {0x06D5, 0x06D5}, {0x06E5, 0x06E6}, {0x06EE, 0x06EF}, {0x06FA, 0x06FC},
    {0x06FF, 0x06FF}, {0x0E01, 0x0E30}, {0x0E32, 0x0E33}, {0x0E40, 0x0E46}, {0x10A0, 0x10C5},
    {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA}, {0x10FC, 0x10FF}, {0x1C80, 0x1C88},
    {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1D00, 0x1DBF}, {0x1E00, 0x1F15}, {0x1F18, 0x1F1D},
    {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B},
    {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE},
    {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC},
    {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2C60, 0x2C7F}, {0x3041, 0x3096}, {0x309D, 0x309F},
    {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA640, 0xA66E},
    {0xA67F, 0xA69D}, {0xA722, 0xA788}, {0xA78B, 0xA7CA}, {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3},
    {0xA7D5, 0xA7D9}, {0xA7F2, 0xA7FF}, {0xAB30, 0xAB5A}, {0xAB5C, 0xAB69}, {0xAC00, 0xD7A3},
    {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36},
    {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFB4F},
    {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF},
    {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC},
};

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return inRanges(c, std::begin(kDigits), std::end(kDigits));
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return inRanges(c, std::begin(kLetters), std::end(kLetters));
}

bool isPathDelimiter(char32_t c) {
  switch (c) {
    case '&': case '|': case '!': case '=': case '<': case '>': case '(': case ')':
      return true;
    default:
      return isSpace(c);
  }
}

// ---------------------------------------------------------------------------
// Scanner

class lexer {
 public:
  explicit lexer(std::string_view text) : input_(decodeUtf8(text)) {}

  // Reads one token; false when the text cannot be scanned further (a character
  // that starts no token, an operator missing its second half, an unterminated
  // string). The caller treats that as the end of the expression.
  bool nextToken(token& out) {
    skipSpaces();
    out = token{};
    const char32_t c = peek();
    if (c == 0) return true;  // end of input, or U+0000: both end the text
    ++pos_;
    switch (c) {
      case '(':
        return set(out, tokOpen, "(");
      case ')':
        return set(out, tokClose, ")");
      case '<':
        if (peek() == '=') return advanceAndSet(out, tokLessEqual, "<=");
        return set(out, tokLess, "<");
      case '>':
        if (peek() == '=') return advanceAndSet(out, tokGreaterEqual, ">=");
        return set(out, tokGreater, ">");
      case '=':
        return peek() == '=' && advanceAndSet(out, tokEqual, "==");
      case '!':
        return peek() == '=' && advanceAndSet(out, tokNotEqual, "!=");
      case '&':
        return peek() == '&' && advanceAndSet(out, tokAnd, "&&");
      case '|':
        return peek() == '|' && advanceAndSet(out, tokOr, "||");
      case '"':
        return readString(out);
      case '.':
        readPath(out);
        return true;
      default:
        break;
    }
    if (isDigit(c) || c == '-') {
      out.typ = tokNumber;
      AppendRune(out.val, c);
      while (pos_ < input_.size() &&
             (isDigit(input_[pos_]) || input_[pos_] == '.' || input_[pos_] == '-')) {
        AppendRune(out.val, input_[pos_++]);
      }
      return true;
    }
    if (isLetter(c)) {
      AppendRune(out.val, c);
      while (pos_ < input_.size() && isLetter(input_[pos_])) AppendRune(out.val, input_[pos_++]);
      // Only ASCII letters lower-case to the letters of these keywords.
      if (EqualFoldAscii(out.val, "null")) {
        out.typ = tokNull;
      } else if (EqualFoldAscii(out.val, "true") || EqualFoldAscii(out.val, "false")) {
        out.typ = tokBoolean;
      } else {
        out.typ = tokPath;
      }
      return true;
    }
    return false;
  }

 private:
  char32_t peek() const { return pos_ < input_.size() ? input_[pos_] : 0; }

  static bool set(token& out, tokenType typ, const char* text) {
    out.typ = typ;
    out.val = text;
    return true;
  }
  bool advanceAndSet(token& out, tokenType typ, const char* text) {
    ++pos_;
    return set(out, typ, text);
  }

  void skipSpaces() {
    while (pos_ < input_.size() && isSpace(input_[pos_])) ++pos_;
  }

  // After the opening quote. A backslash takes the next character as it is,
  // except that \n and \t stand for a line feed and a tab.
  bool readString(token& out) {
    out.typ = tokString;
    while (pos_ < input_.size()) {
      char32_t c = input_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ >= input_.size()) break;
        c = input_[pos_++];
        if (c == 'n') c = '\n';
        if (c == 't') c = '\t';
      }
      AppendRune(out.val, c);
    }
    return false;
  }

  // After the leading "."; quotes, brackets and dots belong to the path.
  void readPath(token& out) {
    out.typ = tokPath;
    out.val = ".";
    while (pos_ < input_.size() && !isPathDelimiter(input_[pos_])) {
      AppendRune(out.val, input_[pos_++]);
    }
  }

  std::u32string input_;
  size_t pos_ = 0;
};

}  // namespace

// The whole text becomes tokens at once; a scanning failure ends the list there, so
// the expression reads as if the text stopped before it.
std::vector<token> scanTokens(std::string_view text) {
  std::vector<token> tokens;
  lexer lex(text);
  token t;
  while (lex.nextToken(t) && t.typ != tokEnd) tokens.push_back(std::move(t));
  tokens.push_back(token{});
  return tokens;
}

}  // namespace tulvar::utils::expr_detail
