// Normalize rewrites the usual text in one pass and leaves the rest to Parse and Write:
// whichever way it goes, its answer must be exactly Write(Parse(text)), or Parse's
// error. Checked over JSONTestSuite, the fuzz seeds and generated texts that sit on
// the edges of the one-pass rewrite (escapes, duplicate keys, numbers, nesting, bytes).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/test_env.h"

namespace tulvar::json {
namespace {

namespace fs = std::filesystem;

// Empty when Normalize agrees with the long way, else what differs.
std::string disagreement(const std::string& text) {
  Result<std::string> fast = Normalize(text);
  Result<Value> parsed = Parse(text);
  Result<std::string> slow = parsed ? Write(*parsed) : Result<std::string>(parsed.error());
  if (fast.ok() != slow.ok()) {
    return fast ? "accepted, the reader refuses: " + slow.error().message() : "refused: " + fast.error().message();
  }
  if (!fast) return fast.error().message() == slow.error().message() ? "" : "other error: " + fast.error().message();
  return *fast == *slow ? "" : "wrote " + *fast + " instead of " + *slow;
}

std::vector<std::string> filesUnder(const fs::path& dir) {
  std::vector<std::string> texts;
  if (!fs::is_directory(dir)) return texts;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) texts.push_back(testing::readFile(e.path()));
  }
  return texts;
}

TEST(Normalize, AgreesWithParseAndWriteOnTheSuite) {
  const fs::path dir = fs::path(TULVAR_TESTDATA) / "json-test-suite" / "test_parsing";
  std::vector<std::string> texts = filesUnder(dir);
  if (texts.empty()) GTEST_SKIP() << "JSONTestSuite cases not found in " << dir.string();
  for (const std::string& text : texts) EXPECT_EQ(disagreement(text), "") << text.substr(0, 200);
}

TEST(Normalize, AgreesWithParseAndWriteOnTheFuzzSeeds) {
  std::vector<std::string> texts = filesUnder(fs::path(TULVAR_SOURCE_DIR) / "fuzz" / "corpus");
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) EXPECT_EQ(disagreement(text), "") << text.substr(0, 200);
}

TEST(Normalize, AgreesWithParseAndWriteOnTheEdgesOfTheOnePassRewrite) {
  const std::vector<std::string> cases = {
      // members sorted by bytes, the last of equal keys wins, keys decoded before sorting
      R"({"b":1,"a":2,"B":3,"":4,"é":5,"a":6})", R"({"a\"b":1,"a":2,"a\\":3,"a\/":4})", R"({"k":1,"k":{"k":2,"k":[3]}})",
      R"({"\u0061":1,"a":2})", R"({"z":{"y":{"x":{}},"w":[{"v":1,"u":2}]},"a":[]})",
      // numbers: the shortest form of the double they read as
      "[0,-0,0.0,-0.0,1E2,1e+2,1e-2,-1.5e-7,1e21,1e-6,123456789012345678901234567890]",
      "[9007199254740993,-9223372036854775809,18446744073709551616,4.9e-324,1e-400,2.5e308,1e400,-1e400]",
      "[12.50,100.000,-0.00012300,0.000001,0.0000001,-0.0000009,0.100000000000001,123456789012345.5,1.5e0]",
      "[999999999999999,9999999999999999,-999999999999999.9,0.000000,10.0,7.25]",
      R"({"<k>":"a&b","x\u2028":1,"\u2029":"\u2028"})", "{\"\xE2\x80\xA8\":\"\xE2\x80\xA9<\"}",
      "[01]", "[1.]", "[.5]", "[+1]", "[-]", "[1e]", "[1e+]", "[0x1]", "[NaN]", "[Infinity]", "[-01]",
      // strings: escapes, controls, the characters the writer escapes, broken and lone Unicode
      R"(["\b\f\n\r\t\"\\\/","<>&","\u2028","\ud83d\ude00","\ud800","\udc00x","\u0000"])",
      "[\"\xE2\x80\xA8\xE2\x80\xA9\"]", "[\"\xC3\xA9\xF0\x9F\x98\x80\"]", "[\"\xFF\"]", "[\"\xC3\"]", "[\"\xED\xA0\x80\"]",
      "[\"tab\there\"]", "[\"a\\x\"]", "[\"open]", "[\"\\", "\"\"",
      // white space and what surrounds the value
      " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", "{\"a\":1}x", "{\"a\":1,}", "[1,]", "[,1]", "{,}", "{\"a\" 1}", "{1:2}",
      "\xEF\xBB\xBF{}", "{}\0", std::string("[\"a\0b\"]", 7), "\f[]", "", " ", "true", "nul", "[true,false,null]",
      "[truex]",
      // nesting around the one-pass limit and far beyond it
      std::string(63, '[') + std::string(63, ']'), std::string(65, '[') + std::string(65, ']'),
      std::string(1001, '[') + std::string(1001, ']'), "[[[[{\"a\":[[[{\"b\":{}}]]]}]]]]",
  };
  for (const std::string& text : cases) EXPECT_EQ(disagreement(text), "") << text.substr(0, 120);

  // Past the size whose buffers a thread keeps, and a short one after it.
  std::string large = "[";
  for (int i = 0; i < 6000; ++i) large += R"({"b":)" + std::to_string(i) + R"(,"a":"x\ty","a":[1.0,{"d":-0,"c":null}]},)";
  large += "{}]";
  ASSERT_GT(large.size(), 64u * 1024);
  EXPECT_EQ(disagreement(large), "");
  EXPECT_EQ(disagreement(R"({"b":2,"a":1})"), "");
}

// Random texts built from the pieces above: members in any order with repeats, every
// kind of number and string, white space between tokens, and now and then a broken token.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : rng_(seed) {}

  std::string Make() {
    std::string out;
    value(out, 0);
    if (pick(20) == 0) out.insert(pick(out.size() + 1), 1, "x,]}\"\\:0\xFF"[pick(9)]);
    return out;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  void space(std::string& out) {
    while (pick(4) == 0) out += " \t\n\r"[pick(4)];
  }
  void string(std::string& out) {
    static const std::vector<std::string> pieces = {
        "a", "b", "A", "key", "é", "\xE2\x80\xA8", "😀", "<", "&", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u0041",
        "\\u00e9", "\\ud83d\\ude00", "\\ud800", " ", "\x7F"};
    out += '"';
    for (size_t n = pick(4); n > 0; --n) out += pieces[pick(pieces.size())];
    out += '"';
  }
  void number(std::string& out) {
    static const std::vector<std::string> numbers = {
        "0", "-0", "1", "-1", "42", "0.5", "-0.0", "1e3", "1E-3", "2.5e+10", "1e21", "1e-7", "123456789.123456789",
        "9007199254740993", "-9223372036854775808", "18446744073709551615", "18446744073709551616", "1e308",
        "5e-324", "0.1", "100", "1.0", "3.14159", "12.50", "0.000001", "0.0000001", "-0.000012340", "999999999999999.5",
        "123456789012345", "1234567890123456"};
    out += numbers[pick(numbers.size())];
  }
  void value(std::string& out, int depth) {
    space(out);
    switch (depth > 4 ? pick(4) : pick(7)) {
      case 0: string(out); break;
      case 1: number(out); break;
      case 2: out += std::vector<std::string>{"true", "false", "null"}[pick(3)]; break;
      case 3: number(out); break;
      case 4:
      case 5: {
        out += '{';
        for (size_t n = pick(5), i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          space(out);
          string(out);
          space(out);
          out += ':';
          value(out, depth + 1);
        }
        space(out);
        out += '}';
        break;
      }
      default: {
        out += '[';
        for (size_t n = pick(5), i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          value(out, depth + 1);
        }
        space(out);
        out += ']';
      }
    }
    space(out);
  }

  std::mt19937 rng_;
};

TEST(Normalize, AgreesWithParseAndWriteOnGeneratedTexts) {
  TextMaker maker(20261216);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = maker.Make();
    const std::string why = disagreement(text);
    ASSERT_EQ(why, "") << text;
  }
}

}  // namespace
}  // namespace tulvar::json
