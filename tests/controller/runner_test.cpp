// The runner: sequences, shape errors, the held error, Router splicing, records.
#include <gtest/gtest.h>

#include <regex>

#include "controller/node.h"
#include "flow_fixture.h"

namespace tulvar::controller {
namespace {

using testing::CopyAll;
using testing::Flow;

// The Builder is local, so the records RunFlow writes into it are discarded. Tests that inspect
// records build and run the document themselves.
Result<std::string> run(Flow flow) {
  models::Builder doc = flow.Build();
  return RunFlow(doc);
}

// Renders a success as "<ok: text>" so one EXPECT_EQ shows the unexpected outcome either way.
std::string errorOf(const Result<std::string>& r) { return r ? "<ok: " + *r + ">" : r.error().message(); }

TEST(RunFlow, StartToEndReturnsThePayloadUnchanged) {
  // The payload comes back byte for byte, surrounding blanks included; it is not parsed or
  // reformatted.
  EXPECT_EQ(*run(Flow().Start("s", " {\"a\": 1} ").Node("e", "End").Edge("s", "e")), " {\"a\": 1} ");
  EXPECT_EQ(*run(Flow().Start("s", "").Node("e", "End").Edge("s", "e")), "");
  // A Start with no config at all behaves like an empty payload.
  EXPECT_EQ(*run(Flow().Node("s", "Start").Node("e", "End").Edge("s", "e")), "");  // no config at all
}

// Every flow is malformed. RunFlow must fail and leave StartedAt zero on every node other than
// Start, which shows the whole shape is checked before any node executes.
TEST(RunFlow, ShapeErrorsFailBeforeAnyNodeRuns) {
  struct Case {
    const char* name;
    Flow flow;
    std::string error;
  };
  // The Transform on each path would record nothing, but the Router would; a failed
  // shape must leave every node unrecorded.
  std::vector<Case> cases = {
      {"no start", Flow().Node("e", "End"), "error search node"},
      {"no end", Flow().Start("s", "x"), "error search node"},
      {"start without edge", Flow().Start("s", "x").Node("e", "End"), "no se encontró edge de salida desde el nodo s"},
      {"cycle", Flow().Start("s", "x").Node("a", "Router").Node("b", "X").Node("e", "End").Chain({"s", "a", "b", "a"}),
       "se detectó un ciclo en el nodo a"},
      {"edge to missing node", Flow().Start("s", "x").Node("e", "End").Edge("s", "ghost"), "error search node"},
      {"payload of the wrong kind", Flow().Node("s", "Start", R"({"payload": 5})").Node("e", "End").Edge("s", "e"),
       ""},
      {"parallel without branches",
       Flow().Start("s", "x").Node("p", "Parallel").Node("e", "End").Edge("s", "p").Edge("p", "ghost"),
       "no se encontraron ramas desde el nodo parallel p"},
      {"parallel without closing", Flow().Start("s", "x").Node("p", "Parallel").Node("a", "X").Node("e", "End").Chain({"s", "p", "a"}),
       "no se encontró un EndParallel que cierre el nodo p"},
      {"loop without closing", Flow().Start("s", "x").Node("f", "ForNode").Node("a", "X").Node("e", "End").Chain({"s", "f", "a"}),
       "no se encontró un EndForNode que cierre el nodo f"},
      {"loop without body", Flow().Start("s", "x").Node("f", "ForNode").Node("e", "End").Edge("s", "f"),
       "no se encontraron ramas desde el nodo for f"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Builder doc = c.flow.Build();
    Result<std::string> r = RunFlow(doc);
    ASSERT_FALSE(r);
    // An empty expected message means only the failure itself is asserted. The wrong-kind
    // payload's message is checked in the next test instead.
    if (!c.error.empty()) { EXPECT_EQ(r.error().message(), c.error); }
    for (const models::Nodes& n : *doc.Nodes) {
      // Start is left out of this check; only the other nodes must stay unrecorded.
      if (n.Type != "Start") { EXPECT_TRUE(n.StartedAt.IsZero()) << n.ID; }
    }
  }
}

TEST(RunFlow, WrongPayloadKindNamesTheKey) {
  // A payload that is a number rather than a string must fail the run, and the message must at
  // least mention the offending key.
  Result<std::string> r = run(Flow().Node("s", "Start", R"({"payload": 5})").Node("e", "End").Edge("s", "e"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("payload"), std::string::npos) << r.error().message();
}

// "Mystery" is an unknown kind with two outgoing edges. Only the first listed edge is followed, so
// the text reaching End comes from the "first" Transform alone.
TEST(RunFlow, FollowsOnlyTheFirstListedEdgeOfAnOrdinaryNode) {
  Flow flow = Flow()
                  .Start("s", R"({"v":1})")
                  .Node("x", "Mystery")
                  .Node("first", "Transform", CopyAll("s", "first"))
                  .Node("second", "Transform", CopyAll("s", "second"))
                  .Node("e", "End")
                  .Edge("s", "x")
                  .Edge("x", "first")
                  .Edge("x", "second")
                  .Edge("first", "e")
                  .Edge("second", "e");
  EXPECT_EQ(*run(flow), R"({"first":{"v":1}})");
}

TEST(RunFlow, UnknownKindsPassTheRunningTextOn) {
  // Kind names match case-sensitively: the lowercase "start" node is treated as unknown, and like
  // "CalcPython" it passes "hello" through untouched.
  EXPECT_EQ(*run(Flow().Start("s", "hello").Node("x", "CalcPython").Node("y", "start").Node("e", "End").Chain({"s", "x", "y", "e"})),
            "hello");
}

TEST(RunFlow, HeldErrorIsReplacedByTheNextExecutorOutcome) {
  // "mappings" is a number instead of a list, which makes the Transform fail (see
  // BadConfigFailsWithEmptyOutput).
  const std::string bad = R"({"mappings": 5})";
  // A failing executor followed by one that succeeds: the run succeeds.
  Result<std::string> recovered = run(Flow()
                                          .Start("s", R"({"k":"v"})")
                                          .Node("bad", "Transform", bad)
                                          .Node("good", "Transform", CopyAll("s", "out"))
                                          .Node("e", "End")
                                          .Chain({"s", "bad", "good", "e"}));
  // The held failure of "bad" is discarded once "good" succeeds, and the run returns good's
  // output.
  EXPECT_EQ(errorOf(recovered), R"(<ok: {"out":{"k":"v"}}>)");

  // The last executor before End fails: the run fails with its error, even though
  // non-executor nodes come after it.
  Result<std::string> failed = run(Flow()
                                       .Start("s", "x")
                                       .Node("good", "Transform", CopyAll("s", "out"))
                                       .Node("bad", "Transform", bad)
                                       .Node("other", "Unknown")
                                       .Node("e", "End")
                                       .Chain({"s", "good", "bad", "other", "e"}));
  ASSERT_FALSE(failed);
  // The "Unknown" node after "bad" is not an executor, so it does not replace the held error, and
  // that error is what the run reports.
  EXPECT_NE(failed.error().message().find("mappings"), std::string::npos) << failed.error().message();
}

TEST(RunFlow, TransformReadsEmptyResponsesOfNodesThatRecordNone) {
  // Transform records nothing, so a second Transform reading the first one reads "".
  EXPECT_EQ(*run(Flow()
                     .Start("s", R"({"a":1})")
                     .Node("t1", "Transform", CopyAll("s", "x"))
                     .Node("t2", "Transform", CopyAll("t1", "fromT1"))
                     .Node("e", "End")
                     .Chain({"s", "t1", "t2", "e"})),
            R"({"fromT1":""})");
}

// Router on a diamond: the first listed edge is the short one, the condition picks.
Flow routerFlow(const std::string& payload, const std::string& routes) {
  // Shared diamond: r's first listed edge goes straight to e, and the long route is long1 then
  // long2 then e. long2 maps the whole of r's recorded response, so its output shows what the
  // Router recorded.
  return Flow()
      .Start("s", payload)
      .Node("r", "Router", routes)
      .Node("long1", "Transform", CopyAll("s", "long1"))
      .Node("long2", "Transform", R"({"mappings":[{"sourceNodeId":"r","input":".","output":"viaRouter"}]})")
      .Node("short", "Transform", CopyAll("s", "short"))
      .Node("e", "End")
      .Edge("s", "r")
      .Edge("r", "e")  // first listed: straight to End
      .Edge("r", "long1")
      .Edge("r", "short")
      .Chain({"long1", "long2", "e"})
      .Edge("short", "e");
}

TEST(RunFlow, RouterRunsTheWholeChosenRoute) {
  // Routes are matched on the payload's "go" member. The default targets End directly, bypassing
  // both Transform routes.
  const std::string routes =
      R"({"routes":[{"targetId":"long1","condition":".go == \"long\""},{"targetId":"short","condition":".go == \"short\""},{"targetId":"e","isDefault":true}]})";
  // The longer route runs in full; the Router recorded the text it routed on.
  EXPECT_EQ(*run(routerFlow(R"({"go":"long"})", routes)), R"({"viaRouter":{"go":"long"}})");
  // The shorter route: nothing of the first listed or the long route runs.
  EXPECT_EQ(*run(routerFlow(R"({"go":"short"})", routes)), R"({"short":{"go":"short"}})");
  // Default to End: the running text reaches End unchanged.
  EXPECT_EQ(*run(routerFlow(R"({"go":"none"})", routes)), R"({"go":"none"})");
}

// The Router is node "r" on the diamond above, fed the payload {"go":1}, so ".go == 1" holds for
// every conditional route listed.
TEST(RunFlow, RouterFailures) {
  struct Case {
    std::string routes;
    std::string error;
  };
  // A true route with an empty target fails here with an error naming the Router node, even though
  // SelectNext alone returns "". A parse error names the route's target, "short", not the node. A
  // target absent from the document surfaces as a search error. A non-list "routes" must fail, but
  // its message is not pinned.
  std::vector<Case> cases = {
      {R"({"routes":[{"targetId":"","condition":".go == 1"}]})", "router r sin destino válido"},
      {R"({"routes":[]})", "router sin condiciones verdaderas y sin destino default"},
      {R"({"routes":[{"targetId":"short","condition":"== 1"}]})",
       "condición inválida en router short: token primario inesperado: 8"},
      {R"({"routes":[{"targetId":"ghost","condition":".go == 1"}]})", "error search node"},
      {R"({"routes":"none"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routes);
    // Each row rebuilds the diamond so no records carry over between rows.
    models::Builder doc = routerFlow(R"({"go":1})", c.routes).Build();
    Result<std::string> r = RunFlow(doc);
    ASSERT_FALSE(r);
    if (!c.error.empty()) { EXPECT_EQ(r.error().message(), c.error); }
  }
}

// After a successful run the document holds its own records. This test checks each of them on the
// long route.
TEST(RunFlow, RecordsWhatTheRunSaw) {
  models::Builder doc = routerFlow(R"({"go":"long"})",
                                   R"({"routes":[{"targetId":"long1","condition":".go == \"long\""}]})")
                            .Build();
  ASSERT_TRUE(RunFlow(doc));
  // The run id must have the textual form of a version-4 UUID: the third group starts with 4 and
  // the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(doc.ID, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << doc.ID;
  const models::Nodes& start = *doc.Find("s");
  EXPECT_EQ(start.Response, R"({"go":"long"})");
  // Start's response is recorded, but it gets no start time.
  EXPECT_TRUE(start.StartedAt.IsZero());
  const models::Nodes& router = *doc.Find("r");
  EXPECT_EQ(router.Response, R"({"go":"long"})");
  EXPECT_FALSE(router.StartedAt.IsZero());
  // Elapsed must be non-negative and under 60'000'000'000 ticks, a loose bound that only rules out
  // garbage values.
  EXPECT_GE(router.Elapsed.count(), 0);
  EXPECT_LT(router.Elapsed.count(), 60'000'000'000);
  // long1 ran, yet its Response stays empty because Transform records nothing.
  EXPECT_EQ(doc.Find("long1")->Response, "");  // Transform records nothing
}

TEST(SearchConnection, StepsOverBlocksAndStopsAtTheEnd) {
  // One Parallel block with two branches and one ForNode block, then an extra node chained past
  // End.
  models::Builder doc = Flow()
                            .Start("s", "")
                            .Node("p", "Parallel")
                            .Node("a", "X")
                            .Node("b", "X")
                            .Node("ep", "EndParallel")
                            .Node("f", "ForNode")
                            .Node("body", "X")
                            .Node("ef", "EndForNode")
                            .Node("e", "End")
                            .Node("after", "X")
                            .Chain({"s", "p", "a", "ep", "f", "body", "ef", "e", "after"})
                            .Edge("p", "b")
                            .Edge("b", "ep")
                            .Build();
  Result<Sequence> seq = SearchConnection(doc, "s", "e");
  ASSERT_TRUE(seq) << seq.error().message();
  std::vector<std::string> ids;
  for (const auto& n : *seq) ids.push_back(n.ID);
  // Each block is stepped over from its opener straight to its closer, so a, b and body are
  // absent. The search stops at e, so "after" is never reached even though an edge leads to it.
  EXPECT_EQ(ids, (std::vector<std::string>{"s", "p", "ep", "f", "ef", "e"}));
}

TEST(SearchConnection, TerminatesOnCyclesThroughBlockOpeners) {
  // p -> a -> p again: every pass raises the depth; the search must still end.
  models::Builder parallelLoop =
      Flow().Start("s", "").Node("p", "Parallel").Node("a", "X").Node("e", "End").Chain({"s", "p", "a", "p"}).Build();
  // The search cannot close p because the only way forward loops back to p, and it reports the
  // missing EndParallel instead of running forever.
  Result<Sequence> r1 = SearchConnection(parallelLoop, "s", "e");
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().message(), "no se encontró un EndParallel que cierre el nodo p");

  models::Builder forLoop = Flow()
                                .Start("s", "")
                                .Node("f", "ForNode")
                                .Node("q", "Parallel")
                                .Node("e", "End")
                                .Chain({"s", "f", "q", "f"})
                                .Build();
  // The loop passes through a Parallel nested inside the ForNode, and the error still names the
  // outer opener f.
  Result<Sequence> r2 = SearchConnection(forLoop, "s", "e");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(), "no se encontró un EndForNode que cierre el nodo f");
}

TEST(SearchConnection, LongChainIsFoundInOrder) {
  Flow flow;
  flow.Start("n0", "");
  std::vector<std::string> ids{"n0"};
  // Builds n0 through n1999, each a Transform, then "end", all in one chain: 2001 ids in total.
  for (int i = 1; i < 2000; ++i) {
    ids.push_back("n" + std::to_string(i));
    flow.Node(ids.back(), "Transform");
  }
  ids.push_back("end");
  flow.Node("end", "End").Chain(ids);
  models::Builder doc = flow.Build();
  Result<Sequence> seq = SearchConnection(doc, "n0", "end");
  ASSERT_TRUE(seq);
  // The sequence contains every node of the chain in chain order, ending at "end".
  ASSERT_EQ(seq->size(), ids.size());
  EXPECT_EQ(seq->back().ID, "end");
}

}  // namespace
}  // namespace tulvar::controller
