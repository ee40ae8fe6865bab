// Checks evaluated on real answers from a server on 127.0.0.1: every operator on
// every target, the names they are reported under and the messages of failures.
#include "controller/checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "controller/http_client.h"
#include "controller/http_server.h"

namespace tulvar::controller {
namespace {

using testing::RecordingServer;

// The body served at /json, shaped for the json-target rows: id is a number, items holds three
// elements, note is an empty string and tags an empty object (both pass isEmpty), price is a
// number inside a string, and order has five keys, so "order length > 5" fails with actual 5.
constexpr const char* kOrder =
    R"({"order":{"id":42,"items":[1,2,3],"note":"","tags":{},"code":"A-7"},"name":"Ana","price":"19.90","flag":true})";

// Registers six routes, each giving an answer of a shape some rows need: JSON with extra headers,
// plain text, XML that is not JSON, a 204 with no body, a 500 with a JSON body, and a text answer
// that takes at least 150 ms.
void serveAnswers(RecordingServer& server) {
  server.Route("/json", [](const httplib::Request&, httplib::Response& res) {
    // "abc-123" is seven characters, which the header length rows rely on (length == 7 passes, > 7
    // fails, < 8 passes).
    res.set_header("X-Request-Id", "abc-123");
    // "12" is chosen so that "x-count > 9" passes only when compared as numbers; as text "12"
    // sorts before "9".
    res.set_header("X-Count", "12");
    res.set_content(kOrder, "application/json");
  });
  server.Route("/text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello world", "text/plain");
  });
  server.Route("/xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<order id="42"><name>Ana</name></order>)", "application/xml");
  });
  // Status 204 with no content: the body target then reports "body not found" for exists and
  // isJson, while isEmpty and notExists pass.
  server.Route("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.Route("/fail", [](const httplib::Request&, httplib::Response& res) {
    // The status rows that expect a failure read 500 here, e.g. "status == 200" gives "expected
    // 200, got 500".
    res.status = 500;
    res.set_content(R"({"error":"boom"})", "application/json");
  });
  server.Route("/slow", [](const httplib::Request&, httplib::Response& res) {
    // The sleep gives the time target a floor: the fetch of /slow takes at least 150 ms, so "time
    // > 100" passes and "time < 100" fails; "time length == 3" also assumes the call stays under
    // 1000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    res.set_content("late", "text/plain");
  });
}

// One answer as the checks see it: the client's response plus the whole milliseconds the call
// took, measured by the test around the request.
struct fetched {
  http::Response response;
  int64_t millis = 0;
};

// Sends a GET with no body to the server's path and times the call with a steady clock. Failures
// are reported as non-fatal expectations, so one bad route marks the test failed and the remaining
// routes are still fetched.
fetched fetch(const RecordingServer& server, const std::string& path) {
  Result<http::Request> request = http::NewRequest("GET", server.Url(path), std::nullopt);
  EXPECT_TRUE(request) << request.error().message();
  // The header rows read their values from the response's Headers, so headers are requested here
  // for every fetch.
  request->WantHeaders = true;
  const auto started = std::chrono::steady_clock::now();
  Result<http::Response> response = http::Do(*request);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(response) << response.error().message();
  // duration_cast truncates toward zero: a call of 150.9 ms is stored as 150, the same figure the
  // time rows compare and print.
  return {*response, std::chrono::duration_cast<std::chrono::milliseconds>(took).count()};
}

// One row of the table: where to fetch, the check's own fields, and what the check must report.
// Passing rows expect both Actual and Message to be empty, so a passed check reports neither.
struct checkCase {
  const char* path;
  const char* target;
  const char* name;  // header name or JSON path
  const char* op;
  const char* value;
  const char* wantName;
  bool wantPassed;
  const char* wantActual;   // "*": not compared (a time)
  const char* wantMessage;  // ending in "*": a prefix
};

// clang-format off
const std::vector<checkCase> kCases = {
    // status
    {"/json", "status", "", "eq", "200", "status == 200", true, "", ""},
    {"/fail", "status", "", "eq", "200", "status == 200", false, "500", "expected 200, got 500"},
    {"/json", "status", "", "eq", "200.0", "status == 200.0", true, "", ""},
    {"/fail", "status", "", "neq", "500", "status != 500", false, "500", "expected not 500, got 500"},
    {"/fail", "status", "", "gt", "499", "status > 499", true, "", ""},
    {"/json", "status", "", "gte", "300", "status >= 300", false, "200", "expected >= 300, got 200"},
    {"/json", "status", "", "lt", "300", "status < 300", true, "", ""},
    {"/fail", "status", "", "lte", "299", "status <= 299", false, "500", "expected <= 299, got 500"},
    {"/json", "status", "", "in", "200, 201,204", "status in 200, 201,204", true, "", ""},
    {"/fail", "status", "", "in", "200,201", "status in 200,201", false, "500", "expected one of 200,201, got 500"},
    {"/empty", "status", "", "contains", "20", "status contains 20", true, "", ""},
    {"/empty", "status", "", "notContains", "20", "status not contains 20", false, "204", "expected not to contain 20, got 204"},
    {"/fail", "status", "", "matches", "^5\\d\\d$", "status matches ^5\\d\\d$", true, "", ""},
    {"/json", "status", "", "exists", "", "status exists", true, "", ""},
    {"/json", "status", "", "notExists", "", "status not exists", false, "200", "expected nothing, got 200"},
    {"/json", "status", "", "isEmpty", "", "status is empty", false, "200", "expected empty, got 200"},
    {"/json", "status", "", "isJson", "", "status is JSON", true, "", ""},
    {"/json", "status", "", "lengthEq", "3", "status length == 3", true, "", ""},
    {"/json", "status", "", "lengthGt", "3", "status length > 3", false, "3", "expected length > 3, got 3"},
    {"/json", "status", "", "lengthLt", "4", "status length < 4", true, "", ""},
    // header: names without regard to case
    {"/json", "header", "content-type", "eq", "application/json", "header content-type == application/json", true, "", ""},
    {"/text", "header", "Content-Type", "contains", "json", "header Content-Type contains json", false, "text/plain", "expected to contain json, got text/plain"},
    {"/json", "header", "X-REQUEST-ID", "neq", "abc-123", "header X-REQUEST-ID != abc-123", false, "abc-123", "expected not abc-123, got abc-123"},
    {"/json", "header", "x-count", "gt", "9", "header x-count > 9", true, "", ""},  // 12 > 9 as numbers, not as text
    {"/json", "header", "x-count", "gte", "13", "header x-count >= 13", false, "12", "expected >= 13, got 12"},
    {"/json", "header", "x-request-id", "lt", "abd", "header x-request-id < abd", true, "", ""},  // text order
    {"/json", "header", "x-request-id", "lte", "abc-122", "header x-request-id <= abc-122", false, "abc-123", "expected <= abc-122, got abc-123"},
    {"/json", "header", "X-Request-Id", "notContains", "xyz", "header X-Request-Id not contains xyz", true, "", ""},
    {"/json", "header", "X-Request-Id", "matches", "^[a-z]+-\\d+$", "header X-Request-Id matches ^[a-z]+-\\d+$", true, "", ""},
    {"/json", "header", "X-Request-Id", "exists", "", "header X-Request-Id exists", true, "", ""},
    {"/text", "header", "X-Request-Id", "exists", "", "header X-Request-Id exists", false, "", "header X-Request-Id not found"},
    {"/text", "header", "X-Request-Id", "notExists", "", "header X-Request-Id not exists", true, "", ""},
    {"/text", "header", "X-Request-Id", "eq", "abc-123", "header X-Request-Id == abc-123", false, "", "header X-Request-Id not found"},
    {"/text", "header", "X-Request-Id", "isEmpty", "", "header X-Request-Id is empty", true, "", ""},
    {"/json", "header", "X-Count", "isJson", "", "header X-Count is JSON", true, "", ""},
    {"/json", "header", "X-Request-Id", "in", "abc-123,def-456", "header X-Request-Id in abc-123,def-456", true, "", ""},
    {"/json", "header", "X-Request-Id", "lengthEq", "7", "header X-Request-Id length == 7", true, "", ""},
    {"/json", "header", "X-Request-Id", "lengthGt", "7", "header X-Request-Id length > 7", false, "7", "expected length > 7, got 7"},
    {"/json", "header", "X-Request-Id", "lengthLt", "8", "header X-Request-Id length < 8", true, "", ""},
    // json: the Transform node's paths, with or without "$"
    {"/json", "json", "order.id", "eq", "42", "$.order.id == 42", true, "", ""},
    {"/json", "json", "$.order.id", "exists", "", "$.order.id exists", true, "", ""},
    {"/json", "json", ".order.missing", "exists", "", "$.order.missing exists", false, "", "$.order.missing not found"},
    {"/json", "json", "$.order.missing", "notExists", "", "$.order.missing not exists", true, "", ""},
    {"/json", "json", "order.id", "notExists", "", "$.order.id not exists", false, "42", "expected nothing, got 42"},
    {"/json", "json", "price", "eq", "19.9", "$.price == 19.9", true, "", ""},  // a number in a string is a number
    {"/json", "json", "name", "eq", "ana", "$.name == ana", false, "Ana", "expected ana, got Ana"},
    {"/json", "json", "order.id", "neq", "41", "$.order.id != 41", true, "", ""},
    {"/json", "json", "price", "gt", "20", "$.price > 20", false, "19.90", "expected > 20, got 19.90"},
    {"/json", "json", "order.items[2]", "gte", "3", "$.order.items[2] >= 3", true, "", ""},
    {"/json", "json", "order.items[0]", "lt", "1", "$.order.items[0] < 1", false, "1", "expected < 1, got 1"},
    {"/json", "json", "order.id", "lte", "42", "$.order.id <= 42", true, "", ""},
    {"/json", "json", "order.code", "contains", "-", "$.order.code contains -", true, "", ""},
    {"/json", "json", "order.items", "notContains", "2", "$.order.items not contains 2", false, "[1,2,3]", "expected not to contain 2, got [1,2,3]"},
    {"/json", "json", "order.code", "matches", "^[A-Z]-\\d$", "$.order.code matches ^[A-Z]-\\d$", true, "", ""},
    {"/json", "json", "name", "matches", "^B", "$.name matches ^B", false, "Ana", "expected to match ^B, got Ana"},
    {"/json", "json", "order.note", "isEmpty", "", "$.order.note is empty", true, "", ""},
    {"/json", "json", "order.tags", "isEmpty", "", "$.order.tags is empty", true, "", ""},
    {"/json", "json", "order.items", "isEmpty", "", "$.order.items is empty", false, "[1,2,3]", "expected empty, got [1,2,3]"},
    {"/json", "json", "order", "isJson", "", "$.order is JSON", true, "", ""},
    {"/json", "json", "name", "isJson", "", "$.name is JSON", false, "Ana", "expected JSON, got Ana"},
    {"/json", "json", "flag", "in", "yes,true", "$.flag in yes,true", true, "", ""},
    {"/json", "json", "order.items", "lengthEq", "3", "$.order.items length == 3", true, "", ""},
    {"/json", "json", "order", "lengthGt", "5", "$.order length > 5", false, "5", "expected length > 5, got 5"},
    {"/json", "json", "name", "lengthLt", "3", "$.name length < 3", false, "3", "expected length < 3, got 3"},
    {"/json", "json", "$", "exists", "", "$ exists", true, "", ""},
    {"/text", "json", "a", "exists", "", "$.a exists", false, "", "body is not JSON"},
    {"/xml", "json", "order", "notExists", "", "$.order not exists", false, "", "body is not JSON"},
    // body
    {"/text", "body", "", "eq", "hello world", "body == hello world", true, "", ""},
    {"/text", "body", "", "neq", "hello world", "body != hello world", false, "hello world", "expected not hello world, got hello world"},
    {"/text", "body", "", "gt", "hello", "body > hello", true, "", ""},
    {"/text", "body", "", "gte", "i", "body >= i", false, "hello world", "expected >= i, got hello world"},
    {"/text", "body", "", "lt", "i", "body < i", true, "", ""},
    {"/text", "body", "", "lte", "hello", "body <= hello", false, "hello world", "expected <= hello, got hello world"},
    {"/xml", "body", "", "contains", "<name>Ana</name>", "body contains <name>Ana</name>", true, "", ""},
    {"/xml", "body", "", "notContains", "Ana", "body not contains Ana", false, R"(<order id="42"><name>Ana</name></order>)", R"(expected not to contain Ana, got <order id="42"><name>Ana</name></order>)"},
    {"/xml", "body", "", "matches", "<order id=\"\\d+\">", "body matches <order id=\"\\d+\">", true, "", ""},
    {"/text", "body", "", "exists", "", "body exists", true, "", ""},
    {"/empty", "body", "", "exists", "", "body exists", false, "", "body not found"},
    {"/empty", "body", "", "notExists", "", "body not exists", true, "", ""},
    {"/empty", "body", "", "isEmpty", "", "body is empty", true, "", ""},
    {"/text", "body", "", "isEmpty", "", "body is empty", false, "hello world", "expected empty, got hello world"},
    {"/json", "body", "", "isJson", "", "body is JSON", true, "", ""},
    {"/xml", "body", "", "isJson", "", "body is JSON", false, R"(<order id="42"><name>Ana</name></order>)", R"(expected JSON, got <order id="42"><name>Ana</name></order>)"},
    {"/empty", "body", "", "isJson", "", "body is JSON", false, "", "body not found"},
    {"/text", "body", "", "in", "hi,hello world", "body in hi,hello world", true, "", ""},
    {"/text", "body", "", "lengthEq", "11", "body length == 11", true, "", ""},
    {"/text", "body", "", "lengthGt", "20", "body length > 20", false, "11", "expected length > 20, got 11"},
    {"/text", "body", "", "lengthLt", "20", "body length < 20", true, "", ""},
    // time, in milliseconds
    {"/slow", "time", "", "gt", "100", "time > 100", true, "", ""},
    {"/slow", "time", "", "lt", "100", "time < 100", false, "*", "expected < 100, got *"},
    {"/text", "time", "", "lt", "5000", "time < 5000", true, "", ""},
    {"/slow", "time", "", "gte", "10000", "time >= 10000", false, "*", "expected >= 10000, got *"},
    {"/slow", "time", "", "lte", "10000", "time <= 10000", true, "", ""},
    {"/slow", "time", "", "neq", "0", "time != 0", true, "", ""},
    {"/slow", "time", "", "eq", "0", "time == 0", false, "*", "expected 0, got *"},
    {"/slow", "time", "", "exists", "", "time exists", true, "", ""},
    {"/slow", "time", "", "matches", "^\\d+$", "time matches ^\\d+$", true, "", ""},
    {"/slow", "time", "", "lengthEq", "3", "time length == 3", true, "", ""},
    // rows that cannot be evaluated
    {"/json", "json", "order.items[x]", "exists", "", "$.order.items[x] exists", false, "", "invalid JSON path \"order.items[x]\": index must be a whole number"},
    {"/json", "json", "order.items[1", "exists", "", "$.order.items[1 exists", false, "", "invalid JSON path \"order.items[1\": unclosed ["},
    {"/json", "json", "order..id", "eq", "42", "$.order..id == 42", false, "", "invalid JSON path \"order..id\": empty step"},
    {"/json", "json", "order]", "eq", "42", "$.order] == 42", false, "", "invalid JSON path \"order]\": unexpected ]"},
    {"/text", "body", "", "matches", "[a", "body matches [a", false, "", "invalid regular expression \"[a\": missing terminating ] for character class at offset 2"},
    {"/text", "body", "", "matches", "(a", "body matches (a", false, "", "invalid regular expression \"(a\": missing closing parenthesis at offset 2"},
    {"/text", "body", "", "lengthEq", "many", "body length == many", false, "", "expected length must be a whole number, got \"many\""},
    {"/text", "cookie", "", "eq", "1", "cookie == 1", false, "", "unknown target \"cookie\""},
    {"/text", "body", "", "like", "x", "body like x", false, "", "unknown operator \"like\""},
    {"/text", "header", "", "exists", "", "header  exists", false, "", "no header name"},
};
// clang-format on

TEST(ChecksTest, EveryOperatorOnEveryTargetOfRealAnswers) {
  // Every answer is fetched once before any row runs, so all rows on one path see the same status,
  // headers, body and time.
  RecordingServer server;
  serveAnswers(server);
  std::map<std::string, fetched> answers;
  // The map holds one entry per path; every path used in kCases is among these six.
  for (const char* path : {"/json", "/text", "/xml", "/empty", "/fail", "/slow"}) answers[path] = fetch(server, path);
  // The time rows depend on /slow having taken at least 150 ms; without it the "time > 100" row
  // would fail for the wrong reason.
  ASSERT_GE(answers["/slow"].millis, 150);

  for (const checkCase& c : kCases) {
    // Names the row on any failure, since all rows share one test.
    SCOPED_TRACE(std::string(c.path) + " " + c.target + " " + c.name + " " + c.op + " " + c.value);
    const fetched& got = answers[c.path];
    // A lone Check is built only to compare its reported name; the same row then goes through a
    // CheckList, which must give exactly one result for one enabled row.
    Check check(models::Check{true, c.target, c.name, c.op, c.value});
    EXPECT_EQ(check.Name(), c.wantName);
    CheckList list({models::Check{true, c.target, c.name, c.op, c.value}});
    // Headers go in by address; got refers into the answers map, which lives until the loop ends,
    // so the pointer stays valid for each evaluation.
    Answer answer{got.response.Status, &got.response.Headers, got.response.Body, got.millis};
    std::vector<CheckResult> results = list.Evaluate(answer);
    ASSERT_EQ(results.size(), 1u);
    const CheckResult& r = results[0];
    EXPECT_EQ(r.Passed, c.wantPassed);
    const std::string millis = std::to_string(got.millis);
    // A "*" in the table stands for the measured time of that fetch, since it changes from run to
    // run.
    EXPECT_EQ(r.Actual, std::string(c.wantActual) == "*" ? millis : c.wantActual);
    std::string wantMessage = c.wantMessage;
    // A message ending in "*" gets the measured time in its place, e.g. "expected < 100, got *"
    // with a fetch of 152 ms becomes "expected < 100, got 152".
    if (!wantMessage.empty() && wantMessage.back() == '*') wantMessage = wantMessage.substr(0, wantMessage.size() - 1) + millis;
    EXPECT_EQ(r.Message, wantMessage);
  }
}

// A header's values under one name read as one, joined as HTTP joins them, and the
// answer's headers are those of the last hop of a redirect.
TEST(ChecksTest, RepeatedHeadersAndRedirects) {
  RecordingServer server;
  // Two values under one header name; the check below expects them read as "a=1, b=2", joined with
  // a comma and a space.
  server.Route("/twice", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "a=1");
    res.set_header("Set-Cookie", "b=2");
    res.set_content("", "text/plain");
  });
  server.Route("/moved", [](const httplib::Request&, httplib::Response& res) {
    // X-Hop exists only on the first hop; its absence after the fetch shows the checked headers
    // come from /twice, where the redirect led.
    res.set_header("X-Hop", "first");
    res.set_redirect("/twice");
  });
  fetched got = fetch(server, "/moved");
  // Lower-case "set-cookie" also exercises case-insensitive header lookup on a repeated header.
  CheckList list({{true, "header", "set-cookie", "eq", "a=1, b=2"}, {true, "header", "X-Hop", "notExists", ""}});
  Answer answer{got.response.Status, &got.response.Headers, got.response.Body, got.millis};
  for (const CheckResult& r : list.Evaluate(answer)) EXPECT_TRUE(r.Passed) << r.Message;
}

// A pattern that backtracks without end on a large body fails its check instead of
// crashing or holding the run; a body of megabytes is matched without trouble.
TEST(ChecksTest, RegularExpressionsOnLargeBodies) {
  // Two million 'a' characters and no 'b' or 'c', so the first and third patterns can never match
  // but can backtrack a great deal trying.
  const std::string large(2'000'000, 'a');
  // No headers are given; only body rows are evaluated here, so the null pointer is never read for
  // a header.
  Answer answer{200, nullptr, large, 1};
  // Rows one and three must come back failed rather than hang or crash; row two, which matches a
  // body that starts and ends with 'a', must pass despite the size.
  CheckList list({{true, "body", "", "matches", "(a|b)*c"},
                  {true, "body", "", "matches", "a.*a$"},
                  {true, "body", "", "matches", "^(a+)+b"}});
  std::vector<CheckResult> results = list.Evaluate(answer);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0].Passed);
  EXPECT_TRUE(results[1].Passed) << results[1].Message;
  EXPECT_FALSE(results[2].Passed);
  // The reported actual is cut to 200 bytes followed by an ellipsis, which takes three bytes in
  // UTF-8, so 203 in all.
  EXPECT_EQ(results[0].Actual.size(), 200u + std::string("\u2026").size());  // the actual value is cut short
}

// Disabled rows are left out; counts are exact however many threads add to them, and
// only the first failure is kept.
TEST(ChecksTest, TalliesCountExactlyUnderThreads) {
  // Eight threads share one CheckTallies and ask it for the same place at once; the totals below
  // hold only if every Record is counted exactly once.
  CheckTallies tallies;
  models::Nodes node;
  node.ID = "ep";
  node.Name = "Login";
  const std::vector<models::Check> rows = {{true, "status", "", "eq", "200"}, {false, "body", "", "isEmpty", ""}};
  // A list whose every row is disabled gets no place at all: For returns nullptr.
  EXPECT_EQ(tallies.For(node, "", {{false, "status", "", "eq", "200"}}), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Every call with the same node and loop name returns the same place, shown below by the
        // single entry in the JSON list.
        CheckTallies::Place* place = tallies.For(node, "loop", rows);
        // One iteration in a hundred fails, 10 of each thread's 1000; the failing status differs
        // per thread (500 to 507), so which failure is first depends on thread timing.
        const long status = (i % 100 == 0) ? 500 + t : 200;
        Answer answer{status, nullptr, "", 1};
        std::vector<CheckResult> results = place->Checks.Evaluate(answer);
        // Results are recorded by their index in the place's rows; the disabled row adds to
        // neither count, as the totals equal those of the enabled row alone.
        for (size_t r = 0; r < results.size(); ++r) tallies.Record(*place, r, results[r]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads × 990 passes = 7920 and 8 × 10 failures = 80.
  EXPECT_EQ(tallies.Passed(), 8 * 990);
  EXPECT_EQ(tallies.Failed(), 8 * 10);
  json::Value list = tallies.Json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["node"], "ep");
  EXPECT_EQ(list[0]["nodeName"], "Login");
  EXPECT_EQ(list[0]["loop"], "loop");
  EXPECT_EQ(list[0]["name"], "status == 200");
  // Counts come out of the JSON as numbers compared as doubles, hence 7920.0 and 80.0.
  EXPECT_EQ(list[0]["passed"], 7920.0);
  EXPECT_EQ(list[0]["failed"], 80.0);
  // The first failure's actual is read back rather than fixed in advance, because any of the eight
  // threads may have recorded it; only its message must agree with it.
  const std::string actual = list[0]["firstFailure"]["actual"];
  EXPECT_EQ(list[0]["firstFailure"]["message"], "expected 200, got " + actual);
}

}  // namespace
}  // namespace tulvar::controller
