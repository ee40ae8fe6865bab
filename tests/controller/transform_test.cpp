// Transform mappings: paths in, paths out, merging, and what never fails the node.
#include <gtest/gtest.h>

#include "controller/transform.h"
#include "flow_fixture.h"

namespace tulvar::controller {
namespace {

// Runs one Transform whose sources are nodes with the given recorded responses.
std::string transform(const std::vector<std::pair<std::string, std::string>>& responses, const std::string& mappings) {
  // Each source becomes an "EndPoint" node, and its Response is set after Build because
  // ExecuteNode reads recorded responses. Node "t" runs directly, without RunFlow, and any error
  // fails the test before its text is returned.
  testing::Flow flow;
  for (const auto& [id, _] : responses) flow.Node(id, "EndPoint");
  flow.Node("t", "Transform", R"({"mappings":)" + mappings + "}");
  models::Builder doc = flow.Build();
  for (const auto& [id, response] : responses) doc.Find(id)->Response = response;
  NodeOutput out = TransformController().ExecuteNode(doc, *doc.Find("t"));
  EXPECT_FALSE(out.Err) << out.Err.message();
  return out.Text;
}

std::string map1(const std::string& input, const std::string& output, const std::string& source = "src") {
  // Values are spliced in without escaping, so inputs and outputs must not contain quotes or
  // backslashes.
  return R"({"sourceNodeId":")" + source + R"(","input":")" + input + R"(","output":")" + output + R"("})";
}

TEST(Transform, MappingsTable) {
  struct Case {
    const char* name;
    std::string response;
    std::string mappings;
    std::string output;
  };
  // "big" is above 2^53, so passing it through a double turns it into 9007199254740992; 1.0 is
  // written back as 1.
  const std::string data = R"({"data":{"id":7,"tags":["a","b"]},"n":null,"big":9007199254740993,"one":1.0})";
  // Whole paths (".", "" or blanks) parse an object but keep any other response as text. A path
  // step into a non-object, an out-of-range or negative index, or a null value skips the mapping.
  // A non-numeric index drops the rest of its own part only. The first value written to a key
  // stays, objects merge into it, and a non-object in the middle of an output path is replaced.
  // Output paths treat brackets literally and keep empty parts, and keys come out sorted.
  std::vector<Case> cases = {
      {"no mappings", data, "[]", "{}"},
      {"index into a list", data, "[" + map1(".data.tags[1]", "result.tag") + "]", R"({"result":{"tag":"b"}})"},
      {"no leading dot", data, "[" + map1("data.tags[1]", "result.tag") + "]", R"({"result":{"tag":"b"}})"},
      {"whole plain text", "hello", "[" + map1(".", "v") + "]", R"({"v":"hello"})"},
      {"whole number is text", "42", "[" + map1("", "v") + "]", R"({"v":"42"})"},
      {"whole object with blanks", "  {\"a\":1} ", "[" + map1(" . ", "v") + "]", R"({"v":{"a":1}})"},
      {"whole broken object is text", "{oops", "[" + map1(".", "v") + "]", R"({"v":"{oops"})"},
      {"path into a number", "42", "[" + map1("x", "v") + "]", "{}"},
      {"path into non-JSON", "not json", "[" + map1("data", "v") + "]", "{}"},
      {"path into an empty response", "", "[" + map1("data", "v") + "]", "{}"},
      {"index out of range", data, "[" + map1(".data.tags[2]", "v") + "]", "{}"},
      {"negative index", data, "[" + map1(".data.tags[-1]", "v") + "]", "{}"},
      {"non-numeric index drops the rest of its part", data, "[" + map1(".data.tags[x]", "v") + "]",
       R"({"v":["a","b"]})"},
      {"a[x].b keeps the key steps", R"({"a":{"b":3}})", "[" + map1("a[x].b", "v") + "]", R"({"v":3})"},
      {"null is nothing", data, "[" + map1(".n", "v") + "]", "{}"},
      {"missing source node", data, "[" + map1(".data", "v", "ghost") + "]", "{}"},
      {"numbers through doubles", data, "[" + map1(".big", "b") + "," + map1(".one", "o") + "]",
       R"({"b":9007199254740992,"o":1})"},
      {"first value stays, objects merge", R"({"x":{"x":1},"y":{"x":2,"y":3}})",
       "[" + map1(".x", "a") + "," + map1(".y", "a") + "]", R"({"a":{"x":1,"y":3}})"},
      {"a number is not replaced by an object", R"({"x":1,"y":{"k":2}})",
       "[" + map1(".x", "a") + "," + map1(".y", "a") + "]", R"({"a":1})"},
      {"an intermediate non-object is replaced", R"({"x":5,"y":7})",
       "[" + map1(".x", "a") + "," + map1(".y", "a.b") + "]", R"({"a":{"b":7}})"},
      {"object to the root merges", R"({"k":1,"m":{"z":2}})", "[" + map1(".", ".") + "]", R"({"k":1,"m":{"z":2}})"},
      {"array to the root is dropped", R"([1,2])", "[" + map1(".", "") + "]", "{}"},
      {"brackets are plain in output paths", data, "[" + map1(".data.id", "items[0]") + "]", R"({"items[0]":7})"},
      {"empty and spaced output parts stay", data, "[" + map1(".data.id", "a..b c") + "]", R"({"a":{"":{"b c":7}}})"},
      {"keys come out sorted", data, "[" + map1(".data.id", "z") + "," + map1(".data.id", "a") + "]",
       R"({"a":7,"z":7})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transform({{"src", c.response}}, c.mappings), c.output);
  }
}

TEST(Transform, NullsMergeOnlyWhereTheTargetLacksTheKey) {
  json::Value target = json::Parse(R"({"a":1,"b":null,"c":{"x":1}})").value();
  // A value from the source goes in only where the target lacks the key or holds null: "a" keeps
  // 1, "b" takes 2, and "c" merges one level down, gaining "y".
  mergeMaps(target, json::Parse(R"({"a":null,"b":2,"c":{"x":2,"y":null},"d":null})").value());
  EXPECT_EQ(json::Write(target).value(), R"({"a":1,"b":2,"c":{"x":1,"y":null},"d":null})");
}

TEST(Transform, InputPathSteps) {
  auto steps = [](std::string_view path) {
    std::string out;
    // Renders each step as [n] for an index or <key> for a key, so a whole path compares as a
    // single string.
    for (const pathSeg& s : parseInputPath(path).Steps) out += s.Index ? "[" + std::to_string(*s.Index) + "]" : "<" + s.Key + ">";
    return out;
  };
  EXPECT_EQ(steps("items[0].name"), "<items>[0]<name>");
  EXPECT_EQ(steps("m[1][2]"), "<m>[1][2]");
  EXPECT_EQ(steps("a[1]b"), "<a>[1]<b>");
  EXPECT_EQ(steps("a[x].b"), "<a><b>");
  // Leading, repeated and trailing dots yield no empty keys.
  EXPECT_EQ(steps(".a..b."), "<a><b>");
  // A leading '+' sign is accepted in an index.
  EXPECT_EQ(steps("a[+3]"), "<a>[3]");
  // An index with a space, or one missing its closing ']', is dropped together with the rest of
  // its part, leaving only "a".
  EXPECT_EQ(steps("a[ 3]"), "<a>");
  EXPECT_EQ(steps("a[3"), "<a>");
  EXPECT_TRUE(parseInputPath(" . ").Whole);
}

// Mappings given as an object instead of a list fail the node, and the output text stays empty.
TEST(Transform, BadConfigFailsWithEmptyOutput) {
  testing::Flow flow;
  flow.Node("t", "Transform", R"({"mappings":{"sourceNodeId":"x"}})");
  models::Builder doc = flow.Build();
  NodeOutput out = TransformController().ExecuteNode(doc, *doc.Find("t"));
  EXPECT_TRUE(out.Err);
  EXPECT_EQ(out.Text, "");
}

}  // namespace
}  // namespace tulvar::controller
