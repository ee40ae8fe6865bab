// Run reports: figures from known durations, the merge of shards against one run over
// the same calls, the merge's refusals, thresholds and the JUnit text escapes.
#include "report/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "json/codec.h"
#include "report/junit.h"
#include "report/threshold.h"

namespace tulvar::report {
namespace {

using std::chrono::nanoseconds;

// Builds a node with only id, type and name set. Every other field keeps its default.
models::Nodes node(const std::string& id, const std::string& type, const std::string& name) {
  models::Nodes n;
  n.ID = id;
  n.Type = type;
  n.Name = name;
  return n;
}

// The durations of call k of a loop, in nanoseconds: two EndPoints, a few failures.
struct Call {
  // 0 or 1, indexing the two measured EndPoints in the order the recorder was given them.
  size_t endpoint;
  int64_t ns;
  bool failed;
};

// Seed 99 is fixed, so every call with the same count yields the same calls. The shard tests rely
// on this to compare shards with one whole run. Iteration i yields calls 2i and 2i+1.
std::vector<Call> knownCalls(size_t iterations) {
  std::mt19937_64 gen(99);
  std::lognormal_distribution<double> spread(std::log(3e6), 1.0);
  std::vector<Call> calls;
  for (size_t i = 0; i < iterations; ++i) {
    // Each call takes at least 50,000 ns plus a lognormal spread around 3 ms. A call fails when
    // (i+e)%17==0, for example i=0 with e=0, or i=16 with e=1.
    for (size_t e = 0; e < 2; ++e) calls.push_back({e, 50'000 + static_cast<int64_t>(spread(gen)), (i + e) % 17 == 0});
  }
  return calls;
}

// What a run records of those calls when it takes iteration i only if shard takes i.
// With checks, each call's answer is checked by one row, which fails when the call did.
RunReport record(const std::vector<Call>& calls, controller::LoopShard shard, bool checks = true) {
  RunRecorder recorder;
  const std::vector<models::Nodes> measured = {node("m1", "EndPoint", "login"), node("m2", "EndPoint", "search")};
  // The loop observer comes from the recorder, which keeps what it is told under the ForNode "f".
  controller::LoopObserver* loop = recorder.LoopStarted(node("f", "ForNode", "bulk"), measured, 0);
  // As a loop under load would: 40 iterations a second, one worker each, late
  // every seventh.
  std::vector<controller::TimelineSecond> seconds;
  // k steps by two calls, so k/2 is the iteration, and the shard decides whether this run takes
  // it.
  for (size_t k = 0; k < calls.size(); k += 2) {
    if (!shard.Takes(k / 2)) continue;
    // 40 iterations per second: iteration 85, for example, lands in second 2.
    const size_t second = k / 2 / 40;
    // Seconds are appended up to the current one, so a shard that skips iterations still has every
    // second in order.
    while (seconds.size() <= second) {
      const int64_t next = static_cast<int64_t>(seconds.size());
      controller::TimelineSecond& added = seconds.emplace_back();
      added.Second = next;
      // The check counts are only given a value when checks are on, so a run without checks
      // records none.
      if (checks) added.ChecksPassed = added.ChecksFailed = 0;
    }
    controller::TimelineSecond& s = seconds[second];
    ++s.Started;
    ++s.Finished;
    ++s.ActiveWorkers;
    // Iterations 0, 7, 14, 21, 28 and 35 fall in the first second, giving it 6 late starts.
    if (k / 2 % 7 == 0) ++s.LateStarts;
    for (size_t c = k; c < k + 2; ++c) {
      loop->Measured(calls[c].endpoint, nanoseconds(calls[c].ns),
                     calls[c].failed ? Fail("boom " + std::to_string(calls[c].endpoint)) : Error());
      ++s.Requests;
      if (calls[c].failed) ++s.Failures;
      if (checks) ++*(calls[c].failed ? s.ChecksFailed : s.ChecksPassed);
      // The bucket index takes microseconds, hence the division by 1000.
      ++s.Latency[LatencyHistogram::IndexOf(calls[c].ns / 1000)];
    }
    // k%10==0 means the iteration is a multiple of five, so 500 iterations give 100 body failures.
    loop->IterationDone(k % 10 == 0 ? Fail("body broke") : Error());
  }
  // A whole run reports 90 per second and each shard 30. In every case 7 late starts are reported,
  // which merging adds up.
  loop->LoadEnded(seconds, shard.Count <= 1 ? 90.0 : 30.0, 7);
  recorder.NodeFinished(node("f", "ForNode", "bulk"), std::chrono::steady_clock::now(), nanoseconds(5'000'000),
                        Error());
  // The flow name and digest are the same for every report built here, which is what lets Merge
  // accept them together.
  return recorder.Build("Bulk", "sha256:x", shard, json::Time::Now(), nanoseconds(9'000'000), Error());
}

TEST(RunReport, FiguresOfKnownDurations) {
  const std::vector<Call> calls = knownCalls(500);
  // A default shard takes every iteration.
  const RunReport report = record(calls, {});
  ASSERT_EQ(report.Loops.size(), 1u);
  const LoopReport& loop = report.Loops[0];
  EXPECT_EQ(loop.Iterations, 500);
  EXPECT_EQ(loop.BodyFailures, 100);  // every fifth iteration
  // The exact figures come from the raw durations of one EndPoint and are compared with the
  // report.
  for (size_t e = 0; e < 2; ++e) {
    std::vector<int64_t> ns;
    int64_t failures = 0;
    for (const Call& c : calls) {
      if (c.endpoint != e) continue;
      ns.push_back(c.ns);
      failures += c.failed ? 1 : 0;
    }
    std::sort(ns.begin(), ns.end());
    const EndpointReport& got = loop.Endpoints[e];
    EXPECT_EQ(got.Count, 500);
    EXPECT_EQ(got.Failures, failures);
    // Errors are counted per message, so each EndPoint's "boom" text carries all of its failures.
    EXPECT_EQ(got.Errors->at("boom " + std::to_string(e)), failures);
    // Min and max are exact, not bucketed.
    EXPECT_DOUBLE_EQ(got.MinMs, static_cast<double>(ns.front()) / 1e6);
    EXPECT_DOUBLE_EQ(got.MaxMs, static_cast<double>(ns.back()) / 1e6);
    int64_t sum = 0;
    for (int64_t v : ns) sum += v;
    EXPECT_NEAR(got.MeanMs, static_cast<double>(sum) / 500 / 1e6, 1e-9);
    const std::pair<int, double> percentiles[] = {{50, got.P50Ms}, {90, got.P90Ms}, {95, got.P95Ms}, {99, got.P99Ms}};
    for (auto [p, value] : percentiles) {
      // The nearest rank is ceil(p*n/100). For p95 with n=500 that is 475, so the sorted index is
      // 474. The histogram only has to land within 1% of it.
      const double exact = static_cast<double>(ns[(p * ns.size() + 99) / 100 - 1]) / 1e6;
      EXPECT_LE(std::fabs(value - exact) / exact, 0.01) << "p" << p;
    }
  }
}

TEST(RunReport, MergedShardsEqualOneRunOverTheSameCalls) {
  // 301 iterations do not divide evenly by three shards.
  const std::vector<Call> calls = knownCalls(301);
  RunReport whole = record(calls, {});
  std::vector<RunReport> shards;
  std::vector<std::string> names;
  for (uint64_t i = 0; i < 3; ++i) {
    shards.push_back(record(calls, {i, 3}));
    // A report goes through its file form on the way to the merge.
    Result<RunReport> reread = ParseReport(json::Encode(shards.back(), json::Style::Indented).value());
    ASSERT_TRUE(reread) << reread.error().message();
    shards.back() = *reread;
    names.push_back("shard-" + std::to_string(i) + ".json");
  }
  // The names label reports in Merge's error messages.
  Result<RunReport> merged = Merge(shards, names);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->Shards, (std::vector<int64_t>{0, 1, 2}));
  ASSERT_EQ(merged->Loops.size(), 1u);
  EXPECT_EQ(merged->Loops[0].Iterations, 301);
  EXPECT_EQ(merged->Loops[0].BodyFailures, whole.Loops[0].BodyFailures);
  // Every figure, bucket and error count of each EndPoint, as one run gives them.
  for (size_t e = 0; e < 2; ++e) {
    // Buckets and counts add exactly, so each merged EndPoint encodes byte for byte like the whole
    // run's.
    EXPECT_EQ(json::Encode(merged->Loops[0].Endpoints[e]).value(), json::Encode(whole.Loops[0].Endpoints[e]).value());
  }
  // The timeline second for second: counts, workers and latencies of the shards added.
  ASSERT_TRUE(whole.Loops[0].Timeline);
  // 301 iterations at 40 per second fill seconds 0 through 7.
  ASSERT_EQ(whole.Loops[0].Timeline->size(), 8u);
  const TimelineSecondReport& first = whole.Loops[0].Timeline->front();
  EXPECT_EQ(first.Started, 40);
  // 40 iterations, two calls each.
  EXPECT_EQ(first.Requests, 80);
  EXPECT_EQ(first.LateStarts, 6);
  EXPECT_EQ(first.ChecksPassed, 75);  // five of its eighty calls failed
  // In the first second, login failed at iterations 0, 17 and 34, and search at 16 and 33.
  EXPECT_EQ(first.ChecksFailed, 5);
  EXPECT_GT(first.P99Ms, first.P50Ms);
  // Rates and late starts of shards side by side add up.
  EXPECT_EQ(merged->Loops[0].AchievedRate, 90);
  // Each shard reported 7 late starts, and the merge adds them to 21.
  EXPECT_EQ(merged->Loops[0].LateStarts, 21);
  // The whole run reported only 7, so it is set to the merged sum before the loops are compared in
  // full.
  whole.Loops[0].LateStarts = 21;
  EXPECT_EQ(json::Encode(merged->Loops[0]).value(), json::Encode(whole.Loops[0]).value());
}

// A loop without checks, like every report written before seconds counted checks,
// has no check members in its seconds: read and merged, it stays without them.
TEST(RunReport, ATimelineWithoutCheckCountsStaysWithoutThem) {
  const std::vector<Call> calls = knownCalls(120);
  std::vector<RunReport> shards;
  for (uint64_t i = 0; i < 2; ++i) {
    // Each shard is encoded without checks and then read back, as a file would be.
    const std::string written = json::Encode(record(calls, {i, 2}, false)).value();
    EXPECT_EQ(written.find("checks"), std::string::npos) << written;
    Result<RunReport> reread = ParseReport(written);
    ASSERT_TRUE(reread) << reread.error().message();
    shards.push_back(*reread);
  }
  Result<RunReport> merged = Merge(shards, {"a.json", "b.json"});
  ASSERT_TRUE(merged) << merged.error().message();
  ASSERT_TRUE(merged->Loops[0].Timeline);
  // 120 iterations at 40 per second make three seconds.
  ASSERT_EQ(merged->Loops[0].Timeline->size(), 3u);
  for (const TimelineSecondReport& s : *merged->Loops[0].Timeline) {
    // Both shards together give 40 iterations of two calls in every second.
    EXPECT_EQ(s.Requests, 80);
    // The optional counts stay empty rather than becoming zero.
    EXPECT_FALSE(s.ChecksPassed);
    EXPECT_FALSE(s.ChecksFailed);
  }
  EXPECT_EQ(json::Encode(merged->Loops[0]).value().find("checks"), std::string::npos);
}

TEST(RunReport, MergeRefusesWhatIsNotOneShardedRun) {
  const std::vector<Call> calls = knownCalls(10);
  // Both halves of a two-shard run over the same calls.
  const RunReport a = record(calls, {0, 2}), b = record(calls, {1, 2});
  RunReport other = b;
  other.FlowDigest = "sha256:y";
  other.Flow = "Other";
  RunReport threeWay = record(calls, {1, 3});
  struct Case {
    std::vector<RunReport> reports;
    std::string error;
  };
  const Case cases[] = {
      {{a, other}, "r1 and r0 are reports of different flows (\"Other\" sha256:y, \"Bulk\" sha256:x)"},
      {{a, a}, "r1: shard 0 of 2 comes twice"},
      {{a}, "shards missing: 1 (of 2)"},
      {{a, threeWay}, "r1 is one of 3 shards, r0 one of 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (size_t i = 0; i < c.reports.size(); ++i) names.push_back("r" + std::to_string(i));
    Result<RunReport> merged = Merge(c.reports, names);
    ASSERT_FALSE(merged) << c.error;
    EXPECT_EQ(merged.error().message(), c.error);
  }
  RunReport badBucket = b;
  (*badBucket.Loops[0].Endpoints[0].Histogram.Buckets)["257"] = 1;  // inside a bucket, not its start
  // Bucket 257 lies inside the bucket that starts at 256 and is two wide. The error names the
  // EndPoint by its id, m1.
  Result<RunReport> merged = Merge({a, badBucket}, {"a", "b"});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(), "endpoint m1: histogram bucket \"257\" is not the start of a bucket");

  // A report with a foreign format, or text that is not JSON at all, fails to parse.
  EXPECT_FALSE(ParseReport(R"({"format":"something else"})"));
  EXPECT_FALSE(ParseReport("not json"));
}

TEST(Threshold, ParsesTheFormsOfTheCommandLine) {
  struct Case {
    const char* text;
    const char* endpoint;
    const char* metric;
    const char* op;
    double limit;
  };
  const Case good[] = {
      {"p95<250", "", "p95", "<", 250},         {"p99<=1000", "", "p99", "<=", 1000},
      {"errors==0", "", "errors", "==", 0},     {"error_rate<0.01", "", "error_rate", "<", 0.01},
      {"mean<100", "", "mean", "<", 100},       {"login:p95<250", "login", "p95", "<", 250},
      {" a:b : max >= 1e3 ", "a:b", "max", ">=", 1000}, {"count!=0", "", "count", "!=", 0},
      {"min>-1", "", "min", ">", -1},           {"checks>=0.99", "", "checks", ">=", 0.99},
      {"login:checks_failed==0", "login", "checks_failed", "==", 0},
  };
  for (const Case& c : good) {
    Result<Threshold> t = ParseThreshold(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->Endpoint, c.endpoint) << c.text;
    EXPECT_EQ(t->Metric, c.metric) << c.text;
    EXPECT_EQ(t->Op, c.op) << c.text;
    EXPECT_EQ(t->Limit, c.limit) << c.text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"p95", "no comparison"},       {"p96<250", "unknown metric \"p96\""},
      {"p95<", "\"\" is not a number"}, {"p95<fast", "\"fast\" is not a number"},
      {"p95<inf", "\"inf\" is not a number"}, {":p95<1", "the EndPoint name before \":\" is empty"},
      {"p95=<1", "unknown metric \"p95=\""}, {"", "no comparison"},
  };
  for (auto [text, why] : bad) {
    Result<Threshold> t = ParseThreshold(text);
    ASSERT_FALSE(t) << text;
    // rfind at position 0 checks that the message starts with the expected text, so more may
    // follow it.
    EXPECT_EQ(t.error().message().rfind(std::string("bad threshold \"") + text + "\": " + why, 0), 0u)
        << t.error().message();
  }
}

TEST(Threshold, ChecksEveryNamedEndPointAndBreaksWhenNothingIsMeasured) {
  RunReport report = record(knownCalls(200), {});
  const EndpointReport& login = report.Loops[0].Endpoints[0];
  auto check = [&](const std::string& text) {
    std::vector<Threshold> rules{ParseThreshold(text).value()};
    std::vector<ThresholdOutcome> out = CheckThresholds(rules, report);
    return std::pair<bool, std::string>(out[0].Passed, out[0].Detail);
  };
  // The limit is the figure's own text, so "<=" passes and "<" fails.
  const std::string p95 = std::to_string(login.P95Ms);
  EXPECT_TRUE(check("login:p95<=" + p95).first);
  EXPECT_FALSE(check("login:p95<" + p95).first);
  // An EndPoint can be named by its id as well as by its name.
  EXPECT_TRUE(check("m1:count==200").first);  // by id too
  // Without a name, the rule applies to every measured EndPoint, and both made 200 calls.
  EXPECT_TRUE(check("count==200").first);
  // Both EndPoints had failures, so the detail lists each of them.
  auto [ok, detail] = check("errors==0");
  EXPECT_FALSE(ok);
  EXPECT_NE(detail.find("EndPoint \"login\" of loop \"bulk\": errors "), std::string::npos) << detail;
  EXPECT_NE(detail.find("EndPoint \"search\" of loop \"bulk\": errors "), std::string::npos) << detail;
  EXPECT_TRUE(check("error_rate<0.1").first);
  EXPECT_EQ(check("nobody:p95<1").second, "no measured EndPoint named \"nobody\"");

  // A loop's achieved rate and late starts (90/s and 7 in this report).
  EXPECT_TRUE(check("rps>=90").first);
  // Loop rules take the loop's name "bulk" or its id "f", with the 90 per second and 7 late starts
  // given to LoadEnded.
  EXPECT_TRUE(check("bulk:late<=7").first);
  auto [slow, why] = check("f:rps>100");
  EXPECT_FALSE(slow);
  EXPECT_EQ(why, "loop \"bulk\": rps 90.0/s");
  // An EndPoint name does not match a loop rule.
  EXPECT_EQ(check("search:late==0").second, "no loop under load named \"search\"");

  // With nothing measured, a rule fails rather than passing vacuously.
  RunReport empty;
  std::vector<Threshold> rules{ParseThreshold("errors==0").value()};
  EXPECT_FALSE(CheckThresholds(rules, empty)[0].Passed);
  std::vector<Threshold> rps{ParseThreshold("rps>1").value()};
  EXPECT_EQ(CheckThresholds(rps, empty)[0].Detail, "no loop under load in the run");
}

TEST(JUnit, TextsAreEscapedForXml) {
  // Control characters, NUL, malformed UTF-8 and U+FFFE each become U+FFFD. A carriage return
  // becomes &#13; while newline and tab stay. Quotes stay as they are in text, and ]]> loses its
  // >.
  const std::pair<std::string, std::string> content[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"]]>", "]]&gt;"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'"},
      {"bell\x07 nul", "bell\xEF\xBF\xBD nul"},
      {std::string("z\0z", 3), "z\xEF\xBF\xBDz"},
      {"bad \xC3\x28 utf8", "bad \xEF\xBF\xBD( utf8"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE is no XML character
      {"line\r\nend\ttab", "line&#13;\nend\ttab"},
      {"ñ 😀", "ñ 😀"},
  };
  for (const auto& [in, out] : content) EXPECT_EQ(XmlEscape(in, false), out);
  // With the second argument true, quotes, apostrophes, newlines and tabs also become references.
  EXPECT_EQ(XmlEscape("a\"b'c\nd\te", true), "a&quot;b&apos;c&#10;d&#9;e");
}

}  // namespace
}  // namespace tulvar::report
