// Router selection: routing context, default routes, invalid conditions.
#include <gtest/gtest.h>

#include "controller/router.h"
#include "json/codec.h"

namespace tulvar::controller {
namespace {

// Wraps the JSON array as the "routes" member of a RouterConfig and decodes it; calling .value()
// assumes the table text is well formed, so a typo shows up in the test itself rather than in
// SelectNext.
std::vector<models::RouterRoute> routes(const std::string& json) {
  return json::DecodeText<models::RouterConfig>(R"({"routes":)" + json + "}").value().Routes;
}

// Runs SelectNext on a fresh RouterController and folds both outcomes into one string, so each row
// compares either the chosen target id or "error: " followed by the message.
std::string select(const std::string& text, const std::string& routesJson) {
  Result<std::string> r = RouterController().SelectNext(routes(routesJson), text);
  return r ? *r : "error: " + r.error().message();
}

TEST(Router, SelectionTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string routes;
    std::string chosen;
  };
  // A conditional route followed by a default. The first two rows use it to show that the default
  // is taken only when no condition holds.
  const std::string okOrDefault = R"([{"targetId":"A","condition":".status == \"ok\""},{"targetId":"B","isDefault":true}])";
  // Rows pin these behaviours. Plain text is reachable only through .response, and it is kept
  // untrimmed. A payload's own "response" member shadows the whole text. A default listed first
  // does not pre-empt a later true condition. Blank conditions are false. Parse errors name the
  // route's targetId. Routes after the first true one are never parsed. A default with an empty
  // target is passed over for the next default, but a true conditional route with an empty target
  // returns "".
  std::vector<Case> cases = {
      {"condition true", R"({"status":"ok"})", okOrDefault, "A"},
      {"default otherwise", R"({"status":"fail"})", okOrDefault, "B"},
      {"through response", R"({"status":"ok"})", R"([{"targetId":"A","condition":".response.status == \"ok\""}])", "A"},
      {"plain text", "done", R"([{"targetId":"X","condition":".status == \"done\""},{"targetId":"A","condition":".response == \"done\""}])", "A"},
      {"untrimmed plain text", " done ", R"([{"targetId":"A","condition":".response == \" done \""}])", "A"},
      {"array", "[1,2]", R"([{"targetId":"A","condition":".response[0] == 1"}])", "A"},
      {"own response member wins", R"({"response":5})", R"([{"targetId":"A","condition":".response == 5"}])", "A"},
      {"default first does not pre-empt", R"({"status":"ok"})",
       R"([{"targetId":"B","isDefault":true},{"targetId":"A","condition":".status == \"ok\""}])", "A"},
      {"empty conditions never match", "{}", R"([{"targetId":"X","condition":"  "},{"targetId":"B","isDefault":true}])", "B"},
      {"single = reads the path", R"({"a":true})", R"([{"targetId":"A","condition":".a = 1"}])", "A"},
      {"single = on a number", R"({"a":1})", R"([{"targetId":"A","condition":".a = 1"},{"targetId":"B","isDefault":true}])", "B"},
      {"invalid condition", "{}", R"([{"targetId":"A","condition":"== 1"},{"targetId":"B","isDefault":true}])",
       "error: condición inválida en router A: token primario inesperado: 8"},
      {"invalid after the first true is never read", "{}",
       R"([{"targetId":"A","condition":"true"},{"targetId":"Z","condition":"== 1"}])", "A"},
      {"second default when the first is empty", "{}",
       R"([{"targetId":"","isDefault":true},{"targetId":"B","isDefault":true}])", "B"},
      {"matching route with an empty target", R"({"a":1})", R"([{"targetId":"","condition":".a == 1"}])", ""},
      {"nothing true, no default", "{}", R"([{"targetId":"A","condition":".a == 1"}])",
       "error: router sin condiciones verdaderas y sin destino default"},
      {"no routes", "{}", "[]", "error: router sin condiciones verdaderas y sin destino default"},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the row's name, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select(c.text, c.routes), c.chosen);
  }
}

TEST(Router, ContextOfEachKindOfText) {
  // A JSON object, even with surrounding blanks, contributes its own members plus a "response"
  // member holding the parsed object.
  EXPECT_EQ(json::Write(buildRouterContext(R"( {"a":1} )")).value(), R"({"a":1,"response":{"a":1}})");
  // Blank text, literal null and broken JSON give a context with only "response". Null stays JSON
  // null; the other cases keep the raw string, blanks included.
  EXPECT_EQ(json::Write(buildRouterContext(" ")).value(), R"({"response":" "})");
  EXPECT_EQ(json::Write(buildRouterContext("null")).value(), R"({"response":null})");
  EXPECT_EQ(json::Write(buildRouterContext("{bad")).value(), R"({"response":"{bad"})");
}

}  // namespace
}  // namespace tulvar::controller
