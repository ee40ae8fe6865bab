// JUnit XML writing.
#include "report/junit.h"

#include <cstdio>
#include <utility>

#include "utils/strings.h"

namespace tulvar::report {

namespace {

// Milliseconds to seconds with six decimals: 1250 gives "1.250000".
std::string seconds(double ms) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6f", ms / 1000);
  return buf;
}

// One testcase element; message and text are used only when failed is set.
struct testCase {
  testCase(std::string n, std::string cls, double took) : name(std::move(n)), className(std::move(cls)), ms(took) {}
  std::string name;
  std::string className;
  double ms = 0;
  bool failed = false;
  std::string message;  // the failure's one-line message
  std::string text;     // the failure's full text
};

// Null gives no text; otherwise one line per distinct error in key order, such as "3 x timeout".
std::string errorLines(const std::optional<std::map<std::string, int64_t>>& errors) {
  std::string out;
  if (!errors) return out;
  for (const auto& [text, count] : *errors) out += std::to_string(count) + " x " + text + "\n";
  return out;
}

// One test case per check row: failed when any evaluation failed, with the first
// failure's message and actual value.
void addChecks(std::vector<testCase>& cases, const std::vector<CheckReport>& checks, const std::string& className) {
  for (const CheckReport& check : checks) {
    // Checks take no time of their own; the class name adds the checked node's name, or its id
    // when unnamed.
    testCase c{check.Name, className + ".EndPoint " + (check.NodeName.empty() ? check.Node : check.NodeName), 0};
    if (check.Failed > 0) {
      c.failed = true;
      const int64_t total = check.Passed + check.Failed;
      // A single evaluation shows its message alone; otherwise the count comes first, as in "2 of
      // 5 failed, the first: ...".
      c.message = total == 1 ? check.FirstMessage
                             : std::to_string(check.Failed) + " of " + std::to_string(total) +
                                   " failed, the first: " + check.FirstMessage;
      c.text = "actual: " + check.FirstActual + "\n" + check.FirstMessage;
    }
    cases.push_back(std::move(c));
  }
}

}  // namespace

// Decodes the text rune by rune; each continue inside the switch moves on to the next rune. Inside
// attributes, quotes, newlines and tabs become character references so a parser keeps them as they
// are.
std::string XmlEscape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = utils::DecodeRune(text, i);
    switch (cp) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += attribute ? "&quot;" : "\""; continue;
      case '\'': out += attribute ? "&apos;" : "'"; continue;
      case '\n': out += attribute ? "&#10;" : "\n"; continue;
      case '\r': out += "&#13;"; continue;
      case '\t': out += attribute ? "&#9;" : "\t"; continue;
      default: break;
    }
    // These are the characters XML 1.0 accepts; control characters, surrogates, U+FFFE and U+FFFF
    // become U+FFFD.
    const bool allowed = (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    utils::AppendRune(out, allowed ? cp : 0xFFFD);
  }
  return out;
}

std::string JUnitXml(const RunReport& report, const std::vector<ThresholdOutcome>& thresholds) {
  const std::string suite = report.Flow.empty() ? "flow" : report.Flow;
  std::vector<testCase> cases;
  // The run as a whole: a flow whose shape is broken fails before any node runs.
  testCase run{"run", suite, report.DurationMs};
  // Any outcome other than "passed" fails the run case, with a stock message when no error text
  // exists.
  if (report.Outcome != "passed") {
    run.failed = true;
    run.message = report.Error.empty() ? "the run failed" : report.Error;
    run.text = report.Error;
  }
  cases.push_back(std::move(run));
  for (const NodeReport& node : report.Nodes) {
    // Named like "EndPoint Login (n3)", the kind followed by the node's name or id, with its id in
    // brackets.
    testCase c{node.Kind + " " + (node.Name.empty() ? node.ID : node.Name) + " (" + node.ID + ")", suite,
               node.ElapsedMs};
    if (node.Status != "ok") {
      c.failed = true;
      c.message = node.Error;
      c.text = node.Error;
    }
    cases.push_back(std::move(c));
    // A node's check cases come right after the node's own case.
    addChecks(cases, node.Checks, suite);
  }
  for (const LoopReport& loop : report.Loops) {
    const std::string loopName = loop.Name.empty() ? loop.ID : loop.Name;
    for (const EndpointReport& e : loop.Endpoints) {
      testCase c{"EndPoint " + (e.Name.empty() ? e.ID : e.Name) + " (" + e.ID + ")", suite + ".loop " + loopName,
                 static_cast<double>(e.TotalNs) / 1e6};
      if (e.Failures > 0) {
        c.failed = true;
        c.message = std::to_string(e.Failures) + " of " + std::to_string(e.Count) + " requests failed";
        c.text = errorLines(e.Errors);
      }
      cases.push_back(std::move(c));
    }
    // The loop-body case appears only when some iteration failed.
    if (loop.BodyFailures > 0) {
      testCase c{"loop body", suite + ".loop " + loopName, 0};
      c.failed = true;
      c.message = std::to_string(loop.BodyFailures) + " of " + std::to_string(loop.Iterations) + " iterations failed";
      c.text = errorLines(loop.BodyErrors);
      cases.push_back(std::move(c));
    }
    addChecks(cases, loop.Checks, suite + ".loop " + loopName);
  }
  for (const ThresholdOutcome& t : thresholds) {
    // Every threshold gets a case under the suite's ".thresholds" class, passed or not.
    testCase c{"threshold " + t.Rule->Text, suite + ".thresholds", 0};
    if (!t.Passed) {
      c.failed = true;
      c.message = t.Rule->Text + " broken";
      c.text = t.Detail;
    }
    cases.push_back(std::move(c));
  }

  // Failures count failed cases, not failed requests; errors is always written as 0.
  size_t failures = 0;
  for (const testCase& c : cases) failures += c.failed ? 1 : 0;
  // The single suite and the testsuites wrapper carry the same counts and time.
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" time=\"" + seconds(report.DurationMs) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"tulvar-run\"" + counts + ">\n";
  // The timestamp is the run's start in RFC 3339 form.
  xml += "  <testsuite name=\"" + XmlEscape(suite, true) + "\"" + counts + " timestamp=\"" +
         XmlEscape(json::FormatRFC3339(report.Started), true) + "\">\n";
  for (const testCase& c : cases) {
    xml += "    <testcase classname=\"" + XmlEscape(c.className, true) + "\" name=\"" + XmlEscape(c.name, true) +
           "\" time=\"" + seconds(c.ms) + "\"";
    // A passing case is a self-closing element; a failed one holds a failure element with its
    // message attribute and escaped full text.
    if (!c.failed) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n      <failure message=\"" + XmlEscape(c.message, true) + "\">" + XmlEscape(c.text, false) +
           "</failure>\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace tulvar::report
