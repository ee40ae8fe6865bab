// Parallel blocks: the joined result, failing branches, and the shape errors of a block.
#include <gtest/gtest.h>

#include "controller/node.h"
#include "flow_fixture.h"

namespace tulvar::controller {
namespace {

using testing::CopyAll;
using testing::Flow;

// Start -> p -> {a, b, ...} -> ep -> End, one node per branch.
Flow block(const std::string& payload, const std::vector<std::pair<std::string, std::string>>& branches) {
  Flow flow;
  flow.Start("s", payload).Node("p", "Parallel", "{}").Node("ep", "EndParallel").Node("e", "End");
  flow.Edge("s", "p");
  for (const auto& [id, transform] : branches) {
    if (transform.empty()) {
      flow.Node(id, "Passthrough");  // an unknown kind: the branch returns its input
    } else {
      flow.Node(id, "Transform", transform);
    }
    flow.Edge("p", id).Edge(id, "ep");
  }
  flow.Edge("ep", "e");
  return flow;
}

TEST(Parallel, JoinsBranchOutputsUnderTheBlockAndBranchIds) {
  struct Case {
    std::string payload;
    std::string result;
  };
  // b returns an object, a returns its input: trimmed text, parsed JSON, or "".
  std::vector<Case> cases = {
      {" ok ", R"({"p":{"a":"ok","b":{"v":" ok "}}})"},
      {"  \n\t ", R"({"p":{"a":"","b":{"v":"  \n\t "}}})"},
      {R"( {"x":[1,2.50]} )", R"({"p":{"a":{"x":[1,2.5]},"b":{"v":{"x":[1,2.5]}}}})"},
      {"42", R"({"p":{"a":42,"b":{"v":"42"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    models::Builder doc = block(c.payload, {{"b", CopyAll("s", "v")}, {"a", ""}}).Build();
    Result<std::string> r = RunFlow(doc);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.result);
    // The Parallel node and its EndParallel both hold the joined result.
    EXPECT_EQ(doc.Find("p")->Response, c.result);
    EXPECT_EQ(doc.Find("ep")->Response, c.result);
  }
}

TEST(Parallel, TwoEdgesToOneNodeGiveOneValue) {
  Flow flow = block("same", {{"a", ""}});
  flow.Edge("p", "a");
  models::Builder doc = flow.Build();
  EXPECT_EQ(*RunFlow(doc), R"({"p":{"a":"same"}})");
}

TEST(Parallel, FailingBranchesFailTheBlockAfterAllBranchesRan) {
  const std::string bad = R"({"mappings": "nope"})";
  models::Builder doc =
      block("x", {{"bad1", bad}, {"good", CopyAll("s", "v")}, {"bad2", bad}, {"router", ""}}).Build();
  // A Router in a branch records its start; proves that branch ran to its end too.
  doc.Find("router")->Type = "Router";
  doc.Find("router")->Config = json::Parse(R"({"routes":[{"targetId":"ep","isDefault":true}]})").value();
  Result<std::string> r = RunFlow(doc);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("mappings"), std::string::npos) << r.error().message();
  EXPECT_FALSE(doc.Find("router")->StartedAt.IsZero());
  EXPECT_EQ(doc.Find("router")->Response, "x");
  // The block failed: its start is marked, its response is not recorded.
  EXPECT_FALSE(doc.Find("p")->StartedAt.IsZero());
  EXPECT_EQ(doc.Find("p")->Response, "");
}

TEST(Parallel, BranchShapeErrors) {
  struct Case {
    const char* name;
    Flow flow;
    std::string error;
  };
  std::vector<Case> cases = {
      {"branch reaches End",
       Flow().Start("s", "").Node("p", "Parallel").Node("a", "X").Node("ep", "EndParallel").Node("e", "End")
           .Chain({"s", "p", "a", "ep", "e"}).Edge("p", "e"),
       "no se encontró edge de salida desde el nodo e"},
      {"branch cycle",
       Flow().Start("s", "").Node("p", "Parallel").Node("a", "X").Node("b", "X").Node("ep", "EndParallel").Node("e", "End")
           .Chain({"s", "p", "ep", "e"}).Chain({"p", "a", "b", "a"}),
       "se detectó un ciclo en la rama que parte del nodo a"},
      {"config of the wrong kind",
       Flow().Start("s", "").Node("p", "Parallel", "[1]").Node("a", "X").Node("ep", "EndParallel").Node("e", "End")
           .Chain({"s", "p", "a", "ep", "e"}),
       ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Builder doc = c.flow.Build();
    Result<std::string> r = RunFlow(doc);
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Parallel, NestedBlockRunsOnceThroughItsOwnBlock) {
  // Outer p: branch a -> inner q {x, y} -> eq -> after -> ep. The inner block is run
  // by its own Parallel; the outer branch continues after eq with the inner result.
  models::Builder doc = Flow()
                            .Start("s", "in")
                            .Node("p", "Parallel")
                            .Node("a", "X")
                            .Node("q", "Parallel")
                            .Node("x", "X")
                            .Node("y", "Router", R"({"routes":[{"targetId":"eq","isDefault":true}]})")
                            .Node("eq", "EndParallel")
                            .Node("after", "Transform", CopyAll("eq", "inner"))
                            .Node("ep", "EndParallel")
                            .Node("e", "End")
                            .Chain({"s", "p", "a", "q", "x", "eq", "after", "ep", "e"})
                            .Chain({"q", "y", "eq"})
                            .Build();
  Result<Sequence> branch = NodeController().collectBranchSequence("p", "a", doc);
  ASSERT_TRUE(branch) << branch.error().message();
  std::vector<std::string> ids;
  for (const auto& n : *branch) ids.push_back(n.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "q", "eq", "after", "ep"}));

  Result<std::string> r = RunFlow(doc);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"p":{"a":{"inner":{"q":{"x":"in","y":"in"}}}}})");
}

}  // namespace
}  // namespace tulvar::controller
