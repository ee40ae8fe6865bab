// The run report as JUnit XML, the form CI servers read test results in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/run_report.h"
#include "report/threshold.h"

namespace tulvar::report {

// One test suite named after the flow: a test case per node that ran, per measured
// EndPoint of each loop, per check of an EndPoint (outside loops and per loop) and per
// threshold. Well-formed XML 1.0 whatever the texts hold.
std::string JUnitXml(const RunReport& report, const std::vector<ThresholdOutcome>& thresholds);

// Text made safe for XML 1.0 content or attribute values: markup characters as
// entities; characters XML cannot carry (controls, U+FFFE, U+FFFF, bad UTF-8) as
// U+FFFD; in attributes, line ends and tabs as character references so they survive.
std::string XmlEscape(std::string_view text, bool attribute);

}  // namespace tulvar::report
