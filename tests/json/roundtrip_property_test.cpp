// The round-trip property of the reader and writer: whatever is accepted, written
// and read again, is written to the same text. Checked for free-form values and for
// the flow document over JSONTestSuite's accepted cases, the fuzz seed corpora and
// documents made to sit on the edges of the rules (numbers, times, keys, Unicode).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/json.h"
#include "support/test_env.h"
#include "models/builder.h"

namespace tulvar::json {
namespace {

namespace fs = std::filesystem;

struct Sample {
  std::string name;
  std::string text;
};

// Files of a folder in name order; `prefixes` filters by the start of the name.
std::vector<Sample> samples(const fs::path& dir, const std::vector<std::string>& prefixes = {}) {
  std::vector<Sample> out;
  if (!fs::is_directory(dir)) return out;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const bool wanted = prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
                          return name.compare(0, p.size(), p) == 0;
                        });
    if (wanted) out.push_back({name, testing::readFile(entry.path())});
  }
  std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
  return out;
}

std::vector<Sample> jsonTestSuiteAccepted() {
  // i_ cases too: those the reader accepts are held to the same property.
  return samples(fs::path(TULVAR_TESTDATA) / "json-test-suite" / "test_parsing", {"y_", "i_"});
}

fs::path seedCorpus(const std::string& target) { return fs::path(TULVAR_SOURCE_DIR) / "fuzz" / "corpus" / target; }

// Empty when the property holds for the text (or the text is refused), else what broke.
std::string valueRoundTrip(const std::string& text, Style style) {
  Result<Value> first = Parse(text);
  if (!first) return "";
  Result<std::string> written = Write(*first, style);
  if (!written) return "accepted but not writable: " + written.error().message();
  Result<Value> again = Parse(*written);
  if (!again) return "written form refused: " + again.error().message() + " in " + *written;
  Result<std::string> rewritten = Write(*again, style);
  if (!rewritten) return "reread value not writable: " + rewritten.error().message();
  if (*rewritten != *written) return "written form changed: " + *written + " then " + *rewritten;
  return "";
}

// The same for the flow document decoder; `accepted` tells whether it took the text.
std::string documentRoundTrip(const std::string& text, Style style, bool* accepted = nullptr) {
  Result<models::Builder> first = DecodeText<models::Builder>(text);
  if (accepted != nullptr) *accepted = first.ok();
  if (!first) return "";
  Result<std::string> written = Encode(*first, style);
  if (!written) return "accepted but not writable: " + written.error().message();
  Result<models::Builder> again = DecodeText<models::Builder>(*written);
  if (!again) return "written document refused: " + again.error().message() + " in " + *written;
  Result<std::string> rewritten = Encode(*again, style);
  if (!rewritten) return "reread document not writable: " + rewritten.error().message();
  if (*rewritten != *written) return "written form changed: " + *written + " then " + *rewritten;
  return "";
}

TEST(RoundTripProperty, FreeFormValuesOfJsonTestSuiteAndTheSeeds) {
  std::vector<Sample> all = jsonTestSuiteAccepted();
  if (all.empty()) std::cout << "JSONTestSuite not found under " << TULVAR_TESTDATA << "; seeds only\n";
  for (const char* target : {"json", "flow_document", "transform", "expr"}) {
    for (Sample& s : samples(seedCorpus(target))) all.push_back({std::string(target) + "/" + s.name, s.text});
  }
  ASSERT_FALSE(all.empty());
  int accepted = 0;
  for (const Sample& s : all) {
    if (Parse(s.text)) ++accepted;
    for (Style style : {Style::Compact, Style::Indented}) {
      std::string broken = valueRoundTrip(s.text, style);
      EXPECT_EQ(broken, "") << s.name;
    }
  }
  EXPECT_GT(accepted, 0);
}

TEST(RoundTripProperty, DocumentsOfJsonTestSuiteAndTheSeedCorpus) {
  std::vector<Sample> all = jsonTestSuiteAccepted();
  for (Sample& s : samples(seedCorpus("flow_document"))) all.push_back({"seed/" + s.name, s.text});
  ASSERT_FALSE(all.empty());
  int accepted = 0;
  for (const Sample& s : all) {
    for (Style style : {Style::Compact, Style::Indented}) {
      bool ok = false;
      std::string broken = documentRoundTrip(s.text, style, &ok);
      EXPECT_EQ(broken, "") << s.name;
      if (ok && style == Style::Compact) ++accepted;
    }
  }
  // The seed documents are meant to be accepted, all but the one with wrong kinds.
  EXPECT_GE(accepted, 5);
}

// Documents on the edges of the rules. Each is accepted, and where the first written
// form is given it is checked too, so a stable but wrong form does not pass.
TEST(RoundTripProperty, HandWrittenDocuments) {
  struct Case {
    const char* name;
    std::string text;
    std::string firstWritten;  // compact; empty: only the property
  };
  const std::string unsetNode = R"(,"config":null,"Response":"","Request":"","StartedAt":"0001-01-01T00:00:00Z","Elapsed":0})";
  const std::vector<Case> cases = {
      {"empty object", "{}", R"({"id":"","name":"","description":"","version":"","nodes":null,"edges":null})"},
      {"null lists stay null, empty lists stay empty", R"({"nodes":null,"edges":[]})",
       R"({"id":"","name":"","description":"","version":"","nodes":null,"edges":[]})"},
      {"single-precision positions",
       R"({"nodes":[{"id":"a","x":0.1,"y":16777217},{"id":"b","x":1e-45,"y":-3.4028234663852886e38}]})",
       R"({"id":"","name":"","description":"","version":"","nodes":[{"id":"a","type":"","name":"","description":"","x":0.1,"y":16777216)" +
           unsetNode + R"(,{"id":"b","type":"","name":"","description":"","x":1e-45,"y":-3.4028235e+38)" + unsetNode +
           R"(],"edges":null})"},
      {"negative zero in positions and configs", R"({"nodes":[{"x":-0,"y":-0.0,"config":[-0,-0.0,0,-0e3]}]})",
       R"({"id":"","name":"","description":"","version":"","nodes":[{"id":"","type":"","name":"","description":"","x":-0,"y":-0,"config":[-0,-0,0,-0],"Response":"","Request":"","StartedAt":"0001-01-01T00:00:00Z","Elapsed":0}],"edges":null})"},
      {"numbers in configs", R"({"nodes":[{"config":{"big":123456789012345678901234567890,"small":1e-7,"i":9007199254740993,"f":1.0,"neg":-1e21}}]})",
       ""},
      {"times with offsets and nanoseconds",
       R"({"nodes":[{"StartedAt":"2024-02-29T23:59:59.123456789+05:30","Elapsed":9223372036854775807},)"
       R"({"StartedAt":"0000-01-01T00:00:00+23:59","Elapsed":-9223372036854775808},)"
       R"({"StartedAt":"9999-12-31T23:59:59.5-23:59"},{"StartedAt":"1970-01-01T00:00:00.000000001Z"}]})",
       ""},
      {"keys in any letter case and repeated", R"({"NAME":"upper","name":"exact","Nodes":[{"ID":"a","TYPE":"Start","Config":{"B":1,"a":2}}],"EDGES":[{"FROM":"a","to":"b","from":"c"}]})",
       ""},
      {"language left out when empty", R"({"language":"","name":"n"})",
       R"({"id":"","name":"n","description":"","version":"","nodes":null,"edges":null})"},
      {"escapes and Unicode",
       "{\"name\":\"<a href='x'>&amp;</a> \\u2028\\u2029 \\ud83d\\ude00 \\ud800 caf\xc3\xa9 \xff\xfe \\u0000 \\\"\\\\/\"}",
       "{\"id\":\"\",\"name\":\"\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e \\u2028\\u2029 \xf0\x9f\x98\x80 "
       "\xef\xbf\xbd caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd \\u0000 \\\"\\\\/\",\"description\":\"\",\"version\":\"\","
       "\"nodes\":null,\"edges\":null}"},
      {"configs of every kind",
       R"({"nodes":[{"type":"Start","config":{"payload":"{\"a\":[1,{\"b\":null}]}"}},)"
       R"({"type":"Router","config":{"routes":[{"targetId":"x","condition":".a == \"<&>\"","isDefault":false}]}},)"
       R"({"type":"ForNode","config":{"lists":[{"key":"k","values":["1","2"]}],"range":{"start":-5,"count":3}}},)"
       R"({"type":"Unknown kind","config":"a text"},{"type":"End","config":true}]})",
       ""},
      {"deep free-form config", "{\"nodes\":[{\"config\":" + std::string(200, '[') + "{}" + std::string(200, ']') + "}]}",
       ""},
  };
  for (const Case& c : cases) {
    Result<models::Builder> doc = DecodeText<models::Builder>(c.text);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
    if (!c.firstWritten.empty()) {
      Result<std::string> written = Encode(*doc);
      ASSERT_TRUE(written) << c.name;
      EXPECT_EQ(*written, c.firstWritten) << c.name;
    }
    for (Style style : {Style::Compact, Style::Indented}) {
      EXPECT_EQ(documentRoundTrip(c.text, style), "") << c.name;
      EXPECT_EQ(valueRoundTrip(c.text, style), "") << c.name;
    }
  }
}

// Texts the document decoder must refuse: nothing is written for them, and the
// error says what was wrong.
TEST(RoundTripProperty, RefusedDocumentsGiveAReason) {
  const std::vector<std::string> refused = {
      "",
      "[]",
      "\"doc\"",
      R"({"nodes":{}})",
      R"({"nodes":[{"x":"1"}]})",
      R"({"nodes":[{"x":1e39}]})",
      R"({"nodes":[{"y":-3.4028236e38}]})",
      R"({"nodes":[{"Elapsed":1.5}]})",
      R"({"nodes":[{"Elapsed":9223372036854775808}]})",
      R"({"nodes":[{"StartedAt":"2023-02-29T00:00:00Z"}]})",
      R"({"nodes":[{"StartedAt":"2023-01-01T00:00:00"}]})",
      R"({"edges":[{"from":1}]})",
      std::string("{\"name\":\"a\0b\"}", 14),
      std::string(10001, '[') + std::string(10001, ']'),
  };
  for (const std::string& text : refused) {
    Result<models::Builder> doc = DecodeText<models::Builder>(text);
    ASSERT_FALSE(doc) << text.substr(0, 80);
    EXPECT_FALSE(doc.error().message().empty()) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace tulvar::json
