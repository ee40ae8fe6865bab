// The record codec: how a field table is read from JSON and written back.
#include "json/codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tulvar::json {
namespace {

// Fields() is the table the codec walks: each Field pairs a JSON key with a member pointer, and
// the tuple order is the order keys are written.
struct Inner {
  std::string Name;
  int64_t Count = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("name", &Inner::Name), Field("count", &Inner::Count)};
  }
};

// Covers each field kind the codec handles: strings, int64, double, float, bool, optional list and
// map (null distinct from empty), free-form Value, a nested record, a list of records, Time,
// Duration and an omit-empty string.
struct Sample {
  std::string ID;
  std::string Type;
  int64_t Count = 0;
  double Ratio = 0;
  float X = 0;
  bool On = false;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::map<std::string, int64_t>> Scores;
  Value Config;
  Inner Child;
  std::vector<Inner> Items;
  Time At;
  Duration Took{0};
  std::string Note;

  // Only Note uses FieldOmitEmpty, so it is the one key missing when its value is empty; the first
  // test's expected text ends at "took".
  static constexpr auto Fields() {
    return std::tuple{
        Field("id", &Sample::ID),         Field("type", &Sample::Type),     Field("count", &Sample::Count),
        Field("ratio", &Sample::Ratio),   Field("x", &Sample::X),           Field("on", &Sample::On),
        Field("tags", &Sample::Tags),     Field("scores", &Sample::Scores), Field("config", &Sample::Config),
        Field("child", &Sample::Child),   Field("items", &Sample::Items),   Field("at", &Sample::At),
        Field("took", &Sample::Took),     FieldOmitEmpty("note", &Sample::Note),
    };
  }
};

Sample mustDecode(std::string_view text) {
  Result<Sample> s = DecodeText<Sample>(text);
  // gtest builds the streamed message only when the check fails, so s.error() is never called on a
  // successful Result.
  EXPECT_TRUE(s.ok()) << text << "\n" << s.error().message();
  // A default Sample is returned on failure so the calling test runs on and reports its other
  // checks.
  return s.ok() ? *s : Sample{};
}

// Compact is the default style, giving the single-line output the expected strings use.
std::string mustEncode(const Sample& s, Style style = Style::Compact) {
  Result<std::string> text = Encode(s, style);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

// ---- writing ---------------------------------------------------------------------------

TEST(CodecWrite, EmptyRecordWritesEveryFieldInTableOrder) {
  // The zero Time is written as year 1 UTC and the zero Duration as 0. Unset optionals are null,
  // while the plain vector is []. Note is left out because it is empty.
  EXPECT_EQ(mustEncode(Sample{}),
            R"({"id":"","type":"","count":0,"ratio":0,"x":0,"on":false,"tags":null,"scores":null,)"
            R"("config":null,"child":{"name":"","count":0},"items":[],"at":"0001-01-01T00:00:00Z","took":0})");
}

TEST(CodecWrite, FilledRecord) {
  Sample s;
  s.ID = "<id>";
  s.Count = -5;
  // 1e21 is the first magnitude written with an exponent, giving "1e+21".
  s.Ratio = 1e21;
  // A float is written in the shortest form that reads back as the same float, giving "0.1" rather
  // than its double expansion.
  s.X = 0.1f;
  s.On = true;
  s.Tags = std::vector<std::string>{"b", "a"};  // lists keep their order
  // Map keys are written in ascending byte order: "B" (0x42) before "a" before "b", then "é",
  // whose first byte is above 0x7F.
  s.Scores = std::map<std::string, int64_t>{{"b", 2}, {"B", 1}, {"é", 3}, {"a", 4}};
  // Keys of the free-form value are sorted too ("a" before "z"), and 1.0 is written as 1.
  s.Config = Value{{"z", 1.0}, {"a", Value::array({0.5, "x"})}};
  s.Child.Name = "c";
  s.Items = {Inner{"i", 9}};
  // Unix second 0 plus 250,000,000 ns, with offset 19800 s = 5 h 30 min, gives local clock time
  // 05:30:00.25 and suffix +05:30.
  s.At = Time{0, 250000000, 19800};
  // 1500 ms is written as the integer count of nanoseconds, 1,500,000,000.
  s.Took = std::chrono::milliseconds(1500);
  s.Note = "n";
  EXPECT_EQ(mustEncode(s),
            R"({"id":"\u003cid\u003e","type":"","count":-5,"ratio":1e+21,"x":0.1,"on":true,"tags":["b","a"],)"
            R"("scores":{"B":1,"a":4,"b":2,"é":3},"config":{"a":[0.5,"x"],"z":1},"child":{"name":"c","count":0},)"
            R"("items":[{"name":"i","count":9}],"at":"1970-01-01T05:30:00.25+05:30","took":1500000000,"note":"n"})");
}

TEST(CodecWrite, NullVersusEmptyListsAndMaps) {
  Sample s;
  EXPECT_NE(mustEncode(s).find(R"("tags":null,"scores":null)"), std::string::npos);
  s.Tags.emplace();
  s.Scores.emplace();
  // Once emplaced, the empty list and map are written as [] and {} rather than null.
  EXPECT_NE(mustEncode(s).find(R"("tags":[],"scores":{})"), std::string::npos);
  // A plain list has no unset state: it is always an array.
  EXPECT_NE(mustEncode(s).find(R"("items":[])"), std::string::npos);
}

// The indented style uses two spaces per level and ": " after keys, and ends without a newline, as
// the check on the last character shows.
TEST(CodecWrite, IndentedRecord) {
  Inner in{"a", 2};
  Result<std::string> text = Encode(in, Style::Indented);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"name\": \"a\",\n  \"count\": 2\n}");

  Sample s;
  s.Tags.emplace();
  std::string indented = mustEncode(s, Style::Indented);
  // An empty array stays "[]" on one line even in the indented style.
  EXPECT_NE(indented.find("\n  \"tags\": [],\n  \"scores\": null,\n"), std::string::npos) << indented;
  EXPECT_NE(indented.find("\n  \"child\": {\n    \"name\": \"\",\n    \"count\": 0\n  },\n"), std::string::npos)
      << indented;
  EXPECT_NE(indented.back(), '\n');
}

TEST(CodecWrite, NonFiniteNumberFailsTheEncoding) {
  Sample s;
  s.Ratio = std::numeric_limits<double>::infinity();
  Result<std::string> text = Encode(s);
  ASSERT_FALSE(text.ok());
  // One non-finite number fails the whole encoding, and the message names the value with its sign.
  EXPECT_EQ(text.error().message(), "json: unsupported value: +Inf");
}

// ---- reading: keys ------------------------------------------------------------------------

// A count that some records carry and others do not: unset is absent (or null), a set
// zero is written, and reading gives back what was written.
struct Counted {
  // An omit-empty optional is left out only when unset; a set zero is still written.
  std::optional<int64_t> Count;
  // A plain optional field is always written, as null when unset.
  std::optional<int64_t> Kept;
  static constexpr auto Fields() {
    return std::tuple{FieldOmitEmpty("count", &Counted::Count), Field("kept", &Counted::Kept)};
  }
};

TEST(CodecOptionalNumber, UnsetIsAbsentAndAZeroIsWritten) {
  struct Case {
    std::optional<int64_t> count, kept;
    const char* written;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"({"kept":null})"},
      {0, 0, R"({"count":0,"kept":0})"},
      {-7, std::nullopt, R"({"count":-7,"kept":null})"},
  };
  // Each case is written, compared with the expected text, then read back and compared with the
  // original, so writing and reading undo each other.
  for (const Case& c : cases) {
    Result<std::string> text = Encode(Counted{c.count, c.kept});
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.written);
    Result<Counted> back = DecodeText<Counted>(*text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->Count, c.count) << c.written;
    EXPECT_EQ(back->Kept, c.kept) << c.written;
  }
  // A missing key leaves it unset; a wrong kind is the error a plain integer field gives.
  EXPECT_FALSE(DecodeText<Counted>("{}")->Count);
  // The string "3" for an integer key must give the same text a plain int64 field gives. Inner's
  // count is used because the key name in the message is the same.
  Result<Counted> wrong = DecodeText<Counted>(R"({"count": "3", "kept": 2})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), DecodeText<Inner>(R"({"count": "3"})").error().message());
  // 1.5 is not an integer literal, so the optional integer refuses it as a plain one does.
  EXPECT_EQ(DecodeText<Counted>(R"({"count": 1.5})").ok(), false);
}

// A key is matched by its exact name first, then without regard to ASCII case. The test also
// checks that case folding reaches nested records and list elements.
TEST(CodecRead, KeysMatchExactlyOrIgnoringCase) {
  struct Case {
    std::string in;
    std::string id;
    std::string type;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","type":"t"})", "a", "t"},
      {R"({"ID":"a","Type":"t"})", "a", "t"},
      {R"({"iD":"a","TYPE":"t"})", "a", "t"},
      // The exact key wins over a case-insensitive one, wherever it stands.
      {R"({"ID":"upper","id":"exact"})", "exact", ""},
      {R"({"id":"exact","ID":"upper"})", "exact", ""},
      {R"({"Type":"folded","type":"exact","TYPE":"other"})", "", "exact"},
      // Near misses match nothing and are ignored.
      {R"({"i d":"a","idx":"b","_id":"c","typé":"d"})", "", ""},
  };
  for (const Case& c : cases) {
    Sample s = mustDecode(c.in);
    EXPECT_EQ(s.ID, c.id) << c.in;
    EXPECT_EQ(s.Type, c.type) << c.in;
  }
  // Folding applies inside the nested record and in each element of the list as well.
  Sample s = mustDecode(R"({"CONFIG":{"a":1},"Child":{"NAME":"n","Count":3},"ITEMS":[{"Name":"i"}]})");
  EXPECT_EQ(s.Config, (Value{{"a", 1.0}}));
  EXPECT_EQ(s.Child.Name, "n");
  EXPECT_EQ(s.Child.Count, 3);
  ASSERT_EQ(s.Items.size(), 1u);
  EXPECT_EQ(s.Items[0].Name, "i");
}

TEST(CodecRead, UnknownKeysAreIgnoredAndAbsentKeysLeaveFieldsEmpty) {
  // Unknown keys are skipped whole, including their nested arrays and objects, and "id" inside an
  // unknown object does not reach Sample.ID.
  Sample s = mustDecode(R"({"zzz":[1,2,{"q":null}],"extra":"x","id":"a","nested":{"id":"b"}})");
  EXPECT_EQ(s.ID, "a");
  EXPECT_EQ(s.Count, 0);
  EXPECT_FALSE(s.Tags.has_value());
  EXPECT_TRUE(s.Config.is_null());
  EXPECT_TRUE(s.At.IsZero());
  // Decoding "{}" writes the same text as a default Sample, so absent keys leave every field at
  // its default.
  EXPECT_EQ(mustEncode(mustDecode("{}")), mustEncode(Sample{}));
}

// ---- reading: wrong kinds ------------------------------------------------------------------

TEST(CodecRead, WrongKindNamesTheKeyAndTheRestIsStillRead) {
  struct Case {
    std::string in;
    std::string key;                           // named in the error
    std::function<bool(const Sample&)> rest;   // a field after the bad one got its value
  };
  const std::vector<Case> cases = {
      {R"({"id":5,"type":"t"})", "id", [](const Sample& s) { return s.Type == "t"; }},
      {R"({"count":"3","ratio":0.5})", "count", [](const Sample& s) { return s.Ratio == 0.5; }},
      {R"({"on":"true","tags":["a"]})", "on",
       [](const Sample& s) { return s.Tags == std::vector<std::string>{"a"}; }},
      {R"({"tags":"x","config":1})", "tags", [](const Sample& s) { return s.Config == Value(1.0); }},
      {R"({"tags":["a",2,"c"],"took":4})", "tags",
       [](const Sample& s) { return s.Tags && (*s.Tags)[0] == "a" && (*s.Tags)[2] == "c" && s.Took.count() == 4; }},
      {R"({"scores":{"a":1,"b":"x","c":3}})", "b",
       [](const Sample& s) { return s.Scores && s.Scores->at("a") == 1 && s.Scores->at("c") == 3; }},
      {R"({"child":[],"took":5})", "child", [](const Sample& s) { return s.Took.count() == 5; }},
      {R"({"child":{"name":1,"count":2},"note":"n"})", "name",
       [](const Sample& s) { return s.Child.Count == 2 && s.Note == "n"; }},
      {R"({"items":[{"name":"a"},{"name":2},{"name":"c"}],"took":1})", "name",
       [](const Sample& s) { return s.Items.size() == 3 && s.Items[0].Name == "a" && s.Items[2].Name == "c"; }},
      {R"({"items":{},"note":"n"})", "items", [](const Sample& s) { return s.Note == "n"; }},
      {R"({"x":"1","on":true})", "x", [](const Sample& s) { return s.On; }},
      {R"({"at":5,"took":7})", "at", [](const Sample& s) { return s.Took.count() == 7; }},
  };
  // DecodeInto keeps filling fields after a wrong kind and returns the first error. ParseRaw is
  // used because it keeps integer literals as integers.
  for (const Case& c : cases) {
    Sample s;
    Error e = DecodeInto(ParseRaw(c.in).value(), s);
    ASSERT_TRUE(e) << c.in;
    // The key is looked for in quotes, so "id" does not also match text such as "ids".
    EXPECT_NE(e.message().find("\"" + c.key + "\""), std::string::npos) << c.in << " -> " << e.message();
    EXPECT_TRUE(c.rest(s)) << c.in;
    // Decode reports the same error as a failure.
    Result<Sample> failed = DecodeText<Sample>(c.in);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), e.message());
  }
}

TEST(CodecRead, ErrorTexts) {
  Result<Sample> s = DecodeText<Sample>(R"({"id":5,"type":[]})");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), R"(json: cannot read number for "id" as string)");  // the first error

  // 2.0 is refused for an int64 field even though its value is whole, because it is not written as
  // an integer literal.
  s = DecodeText<Sample>(R"({"count":2.0})");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), R"(json: cannot read number for "count" as a 64-bit integer)");

  s = DecodeText<Sample>("[1]");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "json: cannot read array as object");

  // A string at the top level, a truncated object and empty input are all refused.
  EXPECT_FALSE(DecodeText<Sample>("\"text\"").ok());
  EXPECT_FALSE(DecodeText<Sample>("{").ok());
  EXPECT_FALSE(DecodeText<Sample>("").ok());

  Result<Sample> bad = DecodeText<Sample>(R"({"at":"yesterday","took":3})");
  ASSERT_FALSE(bad.ok());
  // The message for an unreadable time quotes the text that was given.
  EXPECT_NE(bad.error().message().find("\"yesterday\""), std::string::npos) << bad.error().message();
}

// ---- reading: null ------------------------------------------------------------------------

TEST(CodecRead, NullLeavesPlainFieldsAndNullsListsAndMaps) {
  Sample s;
  s.ID = "keep";
  s.Count = 7;
  s.Ratio = 0.5;
  s.X = 2;
  s.On = true;
  s.Tags = std::vector<std::string>{"x"};
  s.Scores = std::map<std::string, int64_t>{{"a", 1}};
  s.Config = "v";
  s.Child.Name = "c";
  s.Items = {Inner{"i", 1}};
  // Time{0, 0, 0} is the Unix epoch, not the zero Time, so the equality below shows the value was
  // kept rather than reset.
  s.At = Time{0, 0, 0};
  s.Took = Duration(5);
  s.Note = "n";
  Error e = DecodeInto(ParseRaw(R"({"id":null,"count":null,"ratio":null,"x":null,"on":null,"tags":null,)"
                                R"("scores":null,"config":null,"child":null,"items":null,"at":null,"took":null,)"
                                R"("note":null})")
                           .value(),
                       s);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(s.ID, "keep");
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.Ratio, 0.5);
  EXPECT_EQ(s.X, 2);
  EXPECT_TRUE(s.On);
  EXPECT_FALSE(s.Tags.has_value());
  EXPECT_FALSE(s.Scores.has_value());
  EXPECT_TRUE(s.Config.is_null());
  EXPECT_EQ(s.Child.Name, "c");
  EXPECT_TRUE(s.Items.empty());
  EXPECT_EQ(s.At, (Time{0, 0, 0}));
  EXPECT_EQ(s.Took.count(), 5);
  EXPECT_EQ(s.Note, "n");
}

TEST(CodecRead, NullElementsOfPlainValuesAreZero) {
  // A null element becomes that element type's zero value: "" for a string, 0 for an integer, and
  // a default Inner for a record.
  Sample s = mustDecode(R"({"tags":["a",null,"b"],"scores":{"a":null,"b":2},"items":[null,{"name":"i"}]})");
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(s.Scores, (std::map<std::string, int64_t>{{"a", 0}, {"b", 2}}));
  ASSERT_EQ(s.Items.size(), 2u);
  EXPECT_EQ(s.Items[0].Name, "");
  EXPECT_EQ(s.Items[1].Name, "i");
}

// ---- reading: numbers, free-form values, times ---------------------------------------------

TEST(CodecRead, IntegerFieldsTakeOnlyIntegerLiterals) {
  // count (int64) and took (Duration in nanoseconds) follow the same rules, so each literal is
  // tried against both keys.
  struct Case {
    std::string literal;
    bool ok;
    int64_t value;
  };
  const std::vector<Case> cases = {
      {"-5", true, -5},
      {"0", true, 0},
      {"-0", true, 0},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"18446744073709551615", false, 0},
      {"18446744073709551616", false, 0},
      {"-9223372036854775809", false, 0},
      {"2.0", false, 0},
      {"1e3", false, 0},
      {"1E3", false, 0},
      {"-0.0", false, 0},
      {"\"5\"", false, 0},
      {"true", false, 0},
  };
  for (const Case& c : cases) {
    for (const char* key : {"count", "took"}) {
      Result<Sample> s = DecodeText<Sample>(std::string("{\"") + key + "\":" + c.literal + "}");
      ASSERT_EQ(s.ok(), c.ok) << key << " = " << c.literal;
      if (s.ok()) {
        EXPECT_EQ(std::string(key) == "count" ? s->Count : s->Took.count(), c.value) << c.literal;
      } else {
        EXPECT_NE(s.error().message().find(std::string("\"") + key + "\""), std::string::npos)
            << s.error().message();
      }
    }
  }
}

TEST(CodecRead, FloatingFields) {
  Sample s = mustDecode(R"({"ratio":1e3,"x":0.1})");
  // Floating-point fields accept exponent literals, so 1e3 reads as 1000.0 and is written back as
  // 1000.
  EXPECT_EQ(s.Ratio, 1000.0);
  EXPECT_EQ(s.X, 0.1f);
  EXPECT_NE(mustEncode(s).find(R"("ratio":1000,"x":0.1,)"), std::string::npos);

  // 16777217 is 2^24 + 1, which a float cannot hold, so x stores 16777216 and is written that way.
  s = mustDecode(R"({"ratio":2,"x":16777217})");
  EXPECT_EQ(s.Ratio, 2.0);
  EXPECT_NE(mustEncode(s).find(R"("x":16777216,)"), std::string::npos);

  // -1e-50 is below the smallest float and reads as zero; -0.0f compares equal to 0.0f.
  s = mustDecode(R"({"x":-1e-50})");
  EXPECT_EQ(s.X, 0.0f);

  // 1e39 is above the largest float (about 3.4e38), so the decode fails and names "x". 1e400 is
  // beyond a double and is refused too.
  Result<Sample> huge = DecodeText<Sample>(R"({"x":1e39})");
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().message().find("\"x\""), std::string::npos);
  EXPECT_FALSE(DecodeText<Sample>(R"({"ratio":1e400})").ok());
}

TEST(CodecRead, FreeFormValuesHoldDoubles) {
  // A free-form value stores every number as a double. 18446744073709551615 (2^64 - 1) rounds to
  // 2^64, whose shortest digits are written as 18446744073709552000.
  Sample s = mustDecode(R"({"config":{"n":1,"m":[2,{"k":-3}],"big":18446744073709551615,"s":"x"}})");
  EXPECT_TRUE(s.Config["n"].is_number_float());
  EXPECT_TRUE(s.Config["m"][0].is_number_float());
  EXPECT_TRUE(s.Config["m"][1]["k"].is_number_float());
  EXPECT_TRUE(s.Config["big"].is_number_float());
  EXPECT_NE(mustEncode(s).find(R"("config":{"big":18446744073709552000,"m":[2,{"k":-3}],"n":1,"s":"x"})"),
            std::string::npos);

  // A free-form field accepts a string, array, bool or number as well as an object.
  for (const char* text : {R"({"config":"s"})", R"({"config":[1]})", R"({"config":true})", R"({"config":2.5})"}) {
    Result<Sample> any = DecodeText<Sample>(text);
    ASSERT_TRUE(any.ok()) << text;
    EXPECT_FALSE(any->Config.is_null()) << text;
  }
}

TEST(CodecRead, StringsAreRepaired) {
  Sample s = mustDecode("{\"id\":\"a\\ud800b\",\"type\":\"x\xFFy\"}");
  EXPECT_EQ(s.ID, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(s.Type, "x\xEF\xBF\xBDy");
  // The repaired character is written back as raw UTF-8, not as an escape.
  EXPECT_NE(mustEncode(s).find("\"id\":\"a\xEF\xBF\xBD" "b\""), std::string::npos);
}

TEST(CodecRead, TimesAndDurationsRoundTrip) {
  const std::string text = R"({"at":"2024-05-06T07:08:09.5+05:30","took":1500})";
  Sample s = mustDecode(text);
  // The offset +05:30 is kept as 19800 seconds.
  EXPECT_EQ(s.At.offsetSeconds, 19800);
  // 1500 is read as 1500 nanoseconds, the same unit the writer uses.
  EXPECT_EQ(s.Took, std::chrono::nanoseconds(1500));
  std::string written = mustEncode(s);
  EXPECT_NE(written.find(R"("at":"2024-05-06T07:08:09.5+05:30","took":1500)"), std::string::npos) << written;
}

TEST(CodecRead, RoundTripIsStable) {
  const std::string text =
      R"({"ID":"é<>","type":"t","count":-1,"ratio":0.1,"x":120.5,"on":true,"tags":[],"scores":{"z":1,"a":-2},)"
      R"("config":{"b":[1.5,null,{}],"a":"\u2028"},"child":{"name":"c","count":1},"items":[{"name":"i","count":2}],)"
      R"("at":"2024-02-29T23:59:59.123-08:00","took":9223372036854775807,"note":"n","unknown":1})";
  std::string once = mustEncode(mustDecode(text));
  std::string twice = mustEncode(mustDecode(once));
  EXPECT_EQ(once, twice);
  EXPECT_EQ(once,
            R"({"id":"é\u003c\u003e","type":"t","count":-1,"ratio":0.1,"x":120.5,"on":true,"tags":[],)"
            R"("scores":{"a":-2,"z":1},"config":{"a":"\u2028","b":[1.5,null,{}]},"child":{"name":"c","count":1},)"
            R"("items":[{"name":"i","count":2}],"at":"2024-02-29T23:59:59.123-08:00","took":9223372036854775807,)"
            R"("note":"n"})");

  Result<Value> asValue = ToValue(mustDecode(text));
  ASSERT_TRUE(asValue.ok());
  // ToValue turns numbers into doubles, so the int64 maximum becomes the double 2^63.
  EXPECT_EQ((*asValue)["took"], Value(9223372036854775807.0));
}

}  // namespace
}  // namespace tulvar::json
