// Free-form JSON as the backend reads and writes it: escapes, number form, key order,
// layout, UTF-8 repair, nesting limits, and RFC 3339 times.
#include "json/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/time.h"

namespace tulvar::json {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character that invalid input is turned into.
const std::string kFFFD = "\xEF\xBF\xBD";

std::string mustWrite(const Value& v, Style style = Style::Compact) {
  Result<std::string> text = Write(v, style);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

Value mustParse(std::string_view text) {
  Result<Value> v = Parse(text);
  // The message is built only on failure, so v.error() is not called when the parse succeeds.
  EXPECT_TRUE(v.ok()) << "input: " << text << "\nerror: " << v.error().message();
  return v.ok() ? *v : Value();
}

// ---- strings -------------------------------------------------------------------

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},  // U+2027 is an ordinary character
      {"back\\slash", R"("back\\slash")"},
      {"/", R"("/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é€😀日本", "\"é€😀日本\""},
      // Invalid UTF-8: one \ufffd per byte that starts no valid sequence.
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xC3", R"("\ufffd")"},                       // truncated two-byte sequence
      {"\xE2\x82", R"("\ufffd\ufffd")"},             // truncated three-byte sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},             // overlong '/'
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},   // encoded surrogate U+D800
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80z", R"("\ufffdz")"},                     // lone continuation byte
  };
  for (const Case& c : cases) {
    // Quote and Write must give the same text for each string.
    EXPECT_EQ(Quote(c.in), c.out) << "input: " << c.in;
    EXPECT_EQ(mustWrite(Value(c.in)), c.out) << "input: " << c.in;
  }
}

TEST(JsonWrite, KeysAreEscapedLikeStrings) {
  Value v = Value::object();
  // Keys go through the same escaping and UTF-8 repair as string values.
  v["<k&>"] = 1.0;
  v[std::string("\xFF")] = 2.0;
  EXPECT_EQ(mustWrite(v), R"({"\u003ck\u0026\u003e":1,"\ufffd":2})");
}

// ---- numbers -------------------------------------------------------------------

TEST(JsonWrite, NumbersInShortestForm) {
  struct Case {
    double in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {1.0, "1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {12345.678, "12345.678"},
      {2.5e-5, "0.000025"},
      {0.000001234, "0.000001234"},
      {1e-6, "0.000001"},
      {9.999999999999997e-7, "9.999999999999997e-7"},  // the largest double below 1e-6
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {999999999999999900000.0, "999999999999999900000"},  // the largest double below 1e21
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {9007199254740993.0, "9007199254740992"},  // 2^53+1 has no double; it rounds to even
      {9007199254740995.0, "9007199254740996"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = FormatNumber(c.in);
    ASSERT_TRUE(text.ok()) << c.out;
    EXPECT_EQ(*text, c.out);
    EXPECT_EQ(mustWrite(Value(c.in)), c.out);
    // The written text reads back to the very same double.
    double back = mustParse(*text).get<double>();
    EXPECT_EQ(back, c.in) << c.out;
  }
}

// FormatFloat32 looks for the shortest digits that read back as the same float, not the same
// double.
TEST(JsonWrite, SinglePrecisionNumbersInShortestForm) {
  struct Case {
    float in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {0.1f, "0.1"},  // as a double this would be 0.10000000149011612
      {1.1f, "1.1"},
      {-2.5f, "-2.5"},
      {120.5f, "120.5"},
      {16777217.0f, "16777216"},  // 2^24+1 has no float
      {1e20f, "100000000000000000000"},
      {1e21f, "1e+21"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e+38"},
      {0.0f, "0"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = FormatFloat32(c.in);
    ASSERT_TRUE(text.ok()) << c.out;
    EXPECT_EQ(*text, c.out);
  }
}

TEST(JsonWrite, NonFiniteNumbersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(FormatNumber(nan).ok());
  EXPECT_FALSE(FormatFloat32(std::numeric_limits<float>::infinity()).ok());

  // One infinite element fails the whole write, not just its own entry.
  Result<std::string> text = Write(Value{{"a", Value::array({1.0, -inf})}});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "json: unsupported value: -Inf");
  text = Write(Value(nan));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "json: unsupported value: NaN");
}

// ---- key order and layout --------------------------------------------------------

TEST(JsonWrite, MapKeysInAscendingByteOrder) {
  // U+FFEE (EF BF AE) sorts before U+1F600 (F0 9F 98 80) in bytes, though not in UTF-16.
  Value v = mustParse(R"({"b":1,"a":2,"B":3,"é":4,"Z":5,"aa":6,"_":7,"😀":8,"￮":9,"":10,
                         "n":{"y":1,"X":2,"x":3}})");
  // In byte order the empty key comes first, then uppercase, "_" (0x5F), lowercase, and then
  // multi-byte keys by their first byte. Nested objects are sorted the same way.
  EXPECT_EQ(mustWrite(v),
            R"({"":10,"B":3,"Z":5,"_":7,"a":2,"aa":6,"b":1,"n":{"X":2,"x":3,"y":1},"é":4,"￮":9,"😀":8})");
}

TEST(JsonWrite, CompactAndIndentedLayout) {
  Value v = mustParse(R"({"e":"x","a":[1,{"b":null}],"c":{},"d":[],"f":[[]],"g":true})");
  EXPECT_EQ(mustWrite(v, Style::Compact), R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x","f":[[]],"g":true})");
  // Each level adds two spaces and ": " follows each key. Empty containers stay on one line, and
  // there is no final newline.
  EXPECT_EQ(mustWrite(v, Style::Indented),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"x\",\n"
            "  \"f\": [\n"
            "    []\n"
            "  ],\n"
            "  \"g\": true\n"
            "}");
  EXPECT_EQ(mustWrite(Value::object(), Style::Indented), "{}");
  EXPECT_EQ(mustWrite(Value::array(), Style::Indented), "[]");
  // Scalars are written the same in both styles.
  EXPECT_EQ(mustWrite(Value("s"), Style::Indented), "\"s\"");
  EXPECT_EQ(mustWrite(Value(), Style::Indented), "null");
}

// Normalize parses and writes compactly, so keys come out sorted, numbers in shortest form and
// strings with the writer's escapes.
TEST(JsonWrite, NormalizeSortsKeysAndRewritesNumbers) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"( { "b" : [ 1.0 , true , null ] , "a" : "<" } )", R"({"a":"\u003c","b":[1,true,null]})"},
      {"[1.0, 1e2, -0.0, 1E-7, 1e21, 0.1e1, 100e-2, -5]", "[1,100,-0,1e-7,1e+21,1,1,-5]"},
      {"9007199254740993", "9007199254740992"},
      {"18446744073709551615", "18446744073709552000"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1e-400", "0"},                  // underflow reads as zero
      {R"({"a":1,"a":2})", R"({"a":2})"},  // the last duplicate wins
      {R"("\u00e9\u2028\/")", "\"é\\u2028/\""},
  };
  for (const Case& c : cases) {
    Result<std::string> text = Normalize(c.in);
    ASSERT_TRUE(text.ok()) << c.in << ": " << text.error().message();
    EXPECT_EQ(*text, c.out) << c.in;
  }
  EXPECT_FALSE(Normalize("not json").ok());
  EXPECT_FALSE(Normalize("").ok());
}

// ---- reading -----------------------------------------------------------------------

TEST(JsonParse, FreeFormNumbersAreDoubles) {
  // Parse makes every number a double, including integer literals and 2^64 - 1.
  Value v = mustParse(R"([1, -5, 0, 18446744073709551615, 1.5, {"n": 7}])");
  for (const Value& item : v) {
    if (item.is_object()) {
      EXPECT_TRUE(item["n"].is_number_float());
    } else {
      EXPECT_TRUE(item.is_number_float()) << item.type_name();
    }
  }
  // The raw form keeps integer literals as integers (the record reader needs it).
  Result<Value> raw = ParseRaw("[1, -5, 1.0]");
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE((*raw)[0].is_number_integer());
  EXPECT_TRUE((*raw)[1].is_number_integer());
  // ParseRaw keeps 1 and -5 as integers, while 1.0 stays a float.
  EXPECT_TRUE((*raw)[2].is_number_float());
}

TEST(JsonParse, BrokenUnicodeBecomesReplacementCharacter) {
  struct Case {
    std::string in;   // a JSON string literal
    std::string out;  // the decoded bytes
  };
  // Each unpaired or out-of-order surrogate escape becomes one U+FFFD. A high surrogate followed
  // by a low one is combined, in either hex case.
  const std::vector<Case> cases = {
      {R"("\ud800")", kFFFD},
      {R"("\udc00x")", kFFFD + "x"},
      {R"("\ud800\ud800")", kFFFD + kFFFD},
      {R"("\ude00\ud83d")", kFFFD + kFFFD},  // inverted pair
      {R"("\ud83d\ude00")", "😀"},           // a proper pair stays
      {R"("\uD83D\uDE00")", "😀"},
      {R"("\ud800\n")", kFFFD + "\n"},
      {R"("\ud800abc")", kFFFD + "abc"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {R"("\u0041\u00e9")", "Aé"},
      {"\"a\xFF" "b\"", "a" + kFFFD + "b"},
      {"\"\xED\xA0\x80\"", kFFFD + kFFFD + kFFFD},
      {"\"\xE6\x97\xA5\xD1\x88\xFA\"", "日ш" + kFFFD},
      {"\"\xC0\xAF\"", kFFFD + kFFFD},
      {"\"\xE9\"", kFFFD},  // ISO-8859-1 'é'
  };
  for (const Case& c : cases) {
    Value v = mustParse(c.in);
    ASSERT_TRUE(v.is_string()) << c.in;
    EXPECT_EQ(v.get<std::string>(), c.out) << c.in;
  }
  // Invalid bytes in an object key are repaired as in values, so the key is found with U+FFFD in
  // it.
  Value key = mustParse("{\"k\xFF\": 1}");
  EXPECT_TRUE(key.contains("k" + kFFFD));
}

TEST(JsonParse, RefusesWhatIsNotJson) {
  // The parser is strict: it refuses trailing commas, leading zeros, numbers outside the double
  // range, NaN, single quotes, raw control characters, unknown or short escapes, any NUL byte and
  // a stray top-level byte.
  const std::vector<std::string> cases = {
      "",
      " ",
      "[1,]",
      R"({"a":1,})",
      "[1] x",
      "01",
      "1e400",
      "-1e400",
      "NaN",
      "'a'",
      "[\"a\x01\"]",  // raw control character in a string
      R"(["\x"])",
      R"("\ud800\u12")",
      "{\"a\":1}" + std::string("\0", 1) + "garbage",  // text after a NUL byte
      std::string("123\0", 4),
      std::string("[\"a\0b\"]", 7),
      "\xFF",
  };
  for (const std::string& c : cases) {
    Result<Value> v = Parse(c);
    EXPECT_FALSE(v.ok()) << "accepted: " << c;
    if (!v.ok()) {
      // Every refusal must carry a non-empty message.
      EXPECT_FALSE(v.error().message().empty()) << c;
    }
  }
}

TEST(JsonParse, NestingIsBoundedAtAThousandLevels) {
  // Builds depth nested empty arrays, for example 2 gives "[[]]".
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };

  // 1000 levels is the deepest accepted, and it writes back unchanged.
  std::string deepest = nested(1000);
  Value v = mustParse(deepest);
  EXPECT_EQ(mustWrite(v), deepest);

  Result<Value> tooDeep = Parse(nested(1001));
  ASSERT_FALSE(tooDeep.ok());
  // One level more fails with a message naming the limit.
  EXPECT_EQ(tooDeep.error().message(), "json: nesting deeper than 1000 levels");

  // Unclosed and object nesting are refused the same way, without exhausting the stack.
  EXPECT_FALSE(Parse(std::string(100000, '[')).ok());
  std::string objects;
  // 20000 unclosed objects go past the limit just as unclosed arrays do.
  for (int i = 0; i < 20000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Parse(objects).ok());
  // ParseRaw has the same depth limit.
  EXPECT_FALSE(ParseRaw(nested(1001)).ok());

  // Brackets inside strings are text, not nesting.
  std::string inString = "\"" + std::string(20000, '[') + "\"";
  EXPECT_EQ(mustParse(inString).get<std::string>().size(), 20000u);
}

TEST(JsonParse, WrittenTextReadsBackToTheSameValue) {
  // This text is already canonical: sorted keys, the writer's escapes and shortest numbers. So
  // writing it reproduces it byte for byte.
  const std::string text =
      R"({"list":[1,-0.5,1e-7,1e+21,"\u003c\u0026\u003e",null,false,{}],"n":123456789012345680000,"nested":{"z":[],"é":"\u2028"}})";
  Value v = mustParse(text);
  std::string written = mustWrite(v);
  EXPECT_EQ(written, text);
  EXPECT_EQ(mustParse(written), v);
  // The indented layout reads back to the same value as the compact one.
  EXPECT_EQ(mustParse(mustWrite(v, Style::Indented)), v);
}

// ---- times ---------------------------------------------------------------------------

TEST(JsonTime, ZeroValue) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  // The zero Time is year 1 at midnight UTC, written with Z.
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  Result<Time> back = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, zero);
}

TEST(JsonTime, FormatsFractionTrimmedAndOffsetKept) {
  struct Case {
    Time t;
    std::string out;
  };
  // The fraction loses its trailing zeros but keeps up to nine digits (1000 ns gives .000001). The
  // offset moves the shown clock: epoch 0 at -08:00 is 16:00 the day before.
  const std::vector<Case> cases = {
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{0, 500000000, 0}, "1970-01-01T00:00:00.5Z"},
      {{0, 123456789, 0}, "1970-01-01T00:00:00.123456789Z"},
      {{0, 1000, 0}, "1970-01-01T00:00:00.000001Z"},
      {{0, 0, 19800}, "1970-01-01T05:30:00+05:30"},
      {{0, 0, -8 * 3600}, "1969-12-31T16:00:00-08:00"},
      {{1709251199, 0, 0}, "2024-02-29T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339(c.t), c.out);
}

TEST(JsonTime, ParsedTextsWriteBackUnchanged) {
  // Each text parses and formats back to itself, offset included.
  const std::vector<std::string> texts = {
      "2024-02-29T23:59:59.999999999+05:30",
      "2024-05-06T07:08:09.5+05:30",
      "1969-12-31T23:59:59.5-03:00",
      "2000-01-01T00:00:00+14:00",
      "9999-12-31T23:59:59Z",
      "0001-01-01T00:00:00Z",
  };
  for (const std::string& text : texts) {
    Result<Time> t = ParseRFC3339(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error().message();
    EXPECT_EQ(FormatRFC3339(*t), text);
  }

  struct Case {
    std::string in;
    std::string out;
  };
  // Trailing fraction zeros are dropped, +00:00 becomes Z, and fractions longer than nine digits
  // are cut to nanoseconds.
  const std::vector<Case> rewritten = {
      {"2024-01-01T00:00:00.100Z", "2024-01-01T00:00:00.1Z"},
      {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00.1234567891Z", "2024-01-01T00:00:00.123456789Z"},
  };
  for (const Case& c : rewritten) {
    Result<Time> t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.out);
  }

  // An offset names the zone, not a different instant.
  Result<Time> india = ParseRFC3339("2024-01-01T05:30:00+05:30");
  Result<Time> utc = ParseRFC3339("2024-01-01T00:00:00Z");
  ASSERT_TRUE(india.ok() && utc.ok());
  // 05:30 at +05:30 is the same instant as 00:00Z, so the Unix seconds match and Sub returns zero.
  EXPECT_EQ(india->unixSeconds, utc->unixSeconds);
  EXPECT_EQ(india->offsetSeconds, 19800);
  EXPECT_EQ(Sub(*india, *utc).count(), 0);
}

TEST(JsonTime, InvalidTimesAreRefused) {
  // A time is refused without a T, without seconds or an offset, or when out of range. Also
  // refused: month 13 or 0, Feb 29 in 2023, April 31, hour 24, minute or second 60, an empty
  // fraction, an offset without a colon or minutes, +24:00, trailing text, or short year or month
  // fields.
  const std::vector<std::string> cases = {
      "",
      "yesterday",
      "2024-01-01",
      "2024-01-01T00:00:00",
      "2024-01-01 00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:60Z",
      "2024-01-01T00:00:00.Z",
      "2024-01-01T00:00:00+0530",
      "2024-01-01T00:00:00+05",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00Zjunk",
      "24-01-01T00:00:00Z",
      "2024-1-01T00:00:00Z",
      "abcd-01-01T00:00:00Z",
  };
  for (const std::string& c : cases) {
    Result<Time> t = ParseRFC3339(c);
    ASSERT_FALSE(t.ok()) << "accepted: " << c;
    // Each refusal quotes the input text in its message.
    EXPECT_NE(t.error().message().find("\"" + c + "\""), std::string::npos) << t.error().message();
  }
}

TEST(JsonTime, DifferencesClampToTheDurationRange) {
  Time a{10, 900000000, 0};
  Time b{11, 100000000, 0};
  // 11.1 s minus 10.9 s is 0.2 s, or 200,000,000 ns, and the reverse order gives its negative.
  EXPECT_EQ(Sub(b, a).count(), 200000000);
  EXPECT_EQ(Sub(a, b).count(), -200000000);
  Time now = Time::Now();
  // The span from year 1 to now is longer than int64 nanoseconds can hold (about 292 years), so
  // Sub clamps to the int64 maximum or minimum.
  EXPECT_EQ(Sub(now, Time{}).count(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Sub(Time{}, now).count(), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace tulvar::json
