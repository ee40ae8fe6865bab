// References to variables in request texts, the built-ins, hiding secrets and env files.
#include "utils/variables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>

namespace tulvar::utils {
namespace {

TEST(Expander, ReplacesDefinedNamesAndLeavesEverythingElseAsWritten) {
  // Lookups keep the name's case and allow dots, dashes, underscores and digits. Spaces or tabs
  // around the name inside the braces are dropped. A space within the name, an empty name or an
  // unknown name leaves the text as written, and EMPTY expands to nothing.
  const Variables vars = {{"HOST", {"127.0.0.1:8080", false}},
                          {"TOKEN", {"s3cr3t", true}},
                          {"a.b-c_1", {"dotted", false}},
                          {"EMPTY", {"", false}}};
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"http://{{HOST}}/x", "http://127.0.0.1:8080/x"},
      {"{{ HOST }}|{{\tHOST\t}}|{{HOST  }}", "127.0.0.1:8080|127.0.0.1:8080|127.0.0.1:8080"},
      {"{{a.b-c_1}}", "dotted"},
      {"[{{EMPTY}}]", "[]"},
      {"{{unknown}} and {{ HOST}}", "{{unknown}} and 127.0.0.1:8080"},
      {"{{host}}", "{{host}}"},  // names keep their case
      {"{{HO ST}} {{}} {{ }} {{$}} {HOST} {{HOST}", "{{HO ST}} {{}} {{ }} {{$}} {HOST} {{HOST}"},
      {"{{{HOST}}}", "{127.0.0.1:8080}"},
      {"{\"a\":{{\"b\":1}}}", "{\"a\":{{\"b\":1}}}"},  // JSON braces are not references
      {"{{HOST}}{{HOST}}", "127.0.0.1:8080127.0.0.1:8080"},
      {"no references", "no references"},
      {"Bearer {{TOKEN}}", "Bearer s3cr3t"},
  };
  for (const Case& c : cases) {
    Expander e(vars);
    EXPECT_EQ(e.Expand(c.in), c.out) << c.in;
  }

  Expander e(vars);
  (void)e.Expand("{{zeta}} {{TOKEN}} {{alpha}} {{zeta}} {{HOST}}");
  // Undefined comes back sorted and without repeats: zeta is referenced twice but listed once,
  // after alpha. The value of the sensitive TOKEN is listed; the non-sensitive HOST is not.
  EXPECT_EQ(e.Undefined(), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(e.SensitiveValues(), std::vector<std::string>{"s3cr3t"});
}

TEST(Expander, BuiltInsAreWellFormedOncePerRequestAndNewForTheNext) {
  const auto before = std::chrono::system_clock::now();
  const Variables none;
  Expander first(none);
  const std::string text = "{{$timestamp}}|{{$timestampMs}}|{{$isoTimestamp}}|{{$guid}}|{{$randomInt}}";
  const std::string a = first.Expand(text);
  // Built-ins are fixed per Expander, so a second Expand gives the same text, and they never count
  // as undefined.
  const std::string again = first.Expand(text);
  EXPECT_EQ(a, again) << "one request sees one value of each";
  EXPECT_TRUE(first.Undefined().empty());

  // The expected forms are 10-digit seconds, 13-digit milliseconds, an ISO UTC time with
  // milliseconds, and a version-4 UUID (the fixed 4 and the 8, 9, a or b nibble). The random
  // number has one to four digits.
  static const std::regex form(
      R"(([0-9]{10})\|([0-9]{13})\|([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)\|)"
      R"(([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\|([0-9]{1,4}))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(a, m, form)) << a;
  const long long secs = std::stoll(m[1]);
  const long long ms = std::stoll(m[2]);
  // Seconds must equal milliseconds divided by 1000; for example 5123 ms goes with 5 s.
  EXPECT_EQ(secs, ms / 1000) << "the clocks read one instant";
  const long long startMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // The time may not be earlier than the test's start and must fall within a minute after it.
  EXPECT_GE(ms, startMs);
  EXPECT_LT(ms, startMs + 60'000);
  EXPECT_LE(std::stoi(m[5]), 1000);

  // Another request: a new guid (and, over a few requests, more than one random number).
  std::set<std::string> guids, ints;
  // Every new Expander should give a fresh guid. Random numbers may repeat, so they only need to
  // differ at least once over twenty tries.
  for (int i = 0; i < 20; ++i) {
    Expander next(none);
    guids.insert(next.Expand("{{$guid}}"));
    ints.insert(next.Expand("{{ $randomInt }}"));
  }
  EXPECT_EQ(guids.size(), 20u);
  EXPECT_GT(ints.size(), 1u);
  // A variable cannot take a built-in's place, and an unknown "$" name stays.
  const Variables ownGuid{{"$guid", {"mine", false}}};
  Expander own(ownGuid);
  // A "$" name is always taken as a built-in, even when the variables define it. An unknown "$"
  // name stays as written.
  EXPECT_NE(own.Expand("{{$guid}}"), "mine");
  EXPECT_EQ(own.Expand("{{$nope}}"), "{{$nope}}");
}

TEST(FindReferences, NamesAndWhereTheyStand) {
  const std::string text = "a{{ X }}b{{$guid}}{{y";
  // Begin and End are offsets into the text, with End exclusive, spanning the braces and any inner
  // spaces. The unclosed "{{y" gives no reference.
  const std::vector<Reference> refs = FindReferences(text);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].Name, "X");
  EXPECT_EQ(text.substr(refs[0].Begin, refs[0].End - refs[0].Begin), "{{ X }}");
  EXPECT_EQ(refs[1].Name, "$guid");
}

TEST(HideSecrets, LongestFirstAndEveryOccurrence) {
  // The longer secret is replaced first, so "tokEN" becomes a single "***" rather than "***EN",
  // and every occurrence is masked. An empty secret changes nothing.
  EXPECT_EQ(HideSecrets("tok tokEN x tokEN", {"tok", "tokEN"}), "*** *** x ***");
  EXPECT_EQ(HideSecrets("nothing here", {"", "abc"}), "nothing here");
}

TEST(ParseEnvFile, ReadsWhatDotenvFilesHold) {
  const std::string text =
      "# a comment\n"
      "\n"
      "BASE_URL=http://127.0.0.1:9/api\n"
      "  SPACED  =  value with spaces  \n"
      "export EXPORTED=yes\r\n"
      "DOUBLE=\"a \\\"quoted\\\" #not comment\\nline\"\n"
      "SINGLE='raw \\n $X'\n"
      "INLINE=value # a comment\n"
      "HASH=abc#def\n"
      "EMPTY=\n"
      "EQUALS=a=b=c\n"
      "QUOTED_COMMENT=\"v\" # after\n"
      "BASE_URL=http://later";
  // Passing true marks every variable sensitive, as checked below. The rules covered: comments and
  // blank lines are skipped, and names and unquoted values are trimmed. "export " and a trailing
  // CR are dropped. Double quotes process escapes and keep "#", while single quotes keep text raw.
  // An unquoted " #" starts a comment, but "#" inside a word does not. Only the first "=" splits.
  Result<Variables> vars = ParseEnvFile(text, true);
  ASSERT_TRUE(vars) << vars.error().message();
  const std::map<std::string, std::string> want = {
      {"BASE_URL", "http://later"},  // a later line wins
      {"SPACED", "value with spaces"},
      {"EXPORTED", "yes"},
      {"DOUBLE", "a \"quoted\" #not comment\nline"},
      {"SINGLE", "raw \\n $X"},
      {"INLINE", "value"},
      {"HASH", "abc#def"},
      {"EMPTY", ""},
      {"EQUALS", "a=b=c"},
      {"QUOTED_COMMENT", "v"},
  };
  std::map<std::string, std::string> got;
  for (const auto& [name, var] : *vars) {
    got[name] = var.Value;
    EXPECT_TRUE(var.Sensitive) << name;
  }
  EXPECT_EQ(got, want);
}

// Each message gives the line number and the broken rule but never the line's text, so a secret in
// a malformed line cannot leak into an error.
TEST(ParseEnvFile, ErrorsNameTheLineAndNeverItsContent) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"OK=1\nsecret-value-without-equals\n", "line 2: expected NAME=VALUE"},
      {"BAD NAME=secret-value\n", "line 1: the name must be letters, digits, \"_\", \"-\" or \".\""},
      {"A=\"secret-value\n", "line 1: the quoted value has no closing quote"},
      {"A='secret-value' trailing\n", "line 1: text after the closing quote"},
  };
  for (const Case& c : cases) {
    Result<Variables> vars = ParseEnvFile(c.text, false);
    ASSERT_FALSE(vars) << c.text;
    EXPECT_EQ(vars.error().message(), c.error);
  }
  // ParseAssignment splits at the first "=" as env lines do. Without an "=" it gives the same
  // message minus the line prefix.
  Result<std::pair<std::string, std::string>> pair = ParseAssignment("TOKEN=a=b");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "TOKEN");
  EXPECT_EQ(pair->second, "a=b");
  EXPECT_FALSE(ParseAssignment("secret-value"));
  EXPECT_EQ(ParseAssignment("secret-value").error().message(), "expected NAME=VALUE");
}

}  // namespace
}  // namespace tulvar::utils
