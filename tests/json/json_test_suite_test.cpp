// JSONTestSuite's parsing cases against our reader: y_ accepted, n_ refused, and for
// the implementation-defined i_ cases the decisions recorded below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/test_env.h"

namespace tulvar::json {
namespace {

namespace fs = std::filesystem;

// The verdict a case is held to: y_ files always want Accept, n_ files Refuse, and i_ files take
// theirs from the table below.
enum class Decision {
  Accept,
  AcceptReplaced,  // accepted, with broken Unicode turned into U+FFFD
  Refuse,
};

// Our decisions for the i_ cases. Numbers beyond the double range are refused; below
// it they read as zero; integers beyond 64 bits are doubles. Invalid UTF-8 and lone
// surrogates are repaired with U+FFFD. A leading UTF-8 byte order mark is skipped.
// UTF-16 texts are not UTF-8 JSON and are refused.
const std::map<std::string, Decision>& implementationDefined() {
  // Built once, on the first call, and returned by reference, so the find and end in the loop come
  // from the same map.
  static const std::map<std::string, Decision> table = {
      {"i_number_double_huge_neg_exp.json", Decision::Accept},
      {"i_number_huge_exp.json", Decision::Refuse},
      {"i_number_neg_int_huge_exp.json", Decision::Refuse},
      {"i_number_pos_double_huge_exp.json", Decision::Refuse},
      {"i_number_real_neg_overflow.json", Decision::Refuse},
      {"i_number_real_pos_overflow.json", Decision::Refuse},
      {"i_number_real_underflow.json", Decision::Accept},
      {"i_number_too_big_neg_int.json", Decision::Accept},
      {"i_number_too_big_pos_int.json", Decision::Accept},
      {"i_number_very_big_negative_int.json", Decision::Accept},
      {"i_object_key_lone_2nd_surrogate.json", Decision::AcceptReplaced},
      {"i_string_1st_surrogate_but_2nd_missing.json", Decision::AcceptReplaced},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", Decision::AcceptReplaced},
      {"i_string_UTF-16LE_with_BOM.json", Decision::Refuse},
      {"i_string_UTF-8_invalid_sequence.json", Decision::AcceptReplaced},
      {"i_string_UTF8_surrogate_U+D800.json", Decision::AcceptReplaced},
      {"i_string_incomplete_surrogate_and_escape_valid.json", Decision::AcceptReplaced},
      {"i_string_incomplete_surrogate_pair.json", Decision::AcceptReplaced},
      {"i_string_incomplete_surrogates_escape_valid.json", Decision::AcceptReplaced},
      {"i_string_invalid_lonely_surrogate.json", Decision::AcceptReplaced},
      {"i_string_invalid_surrogate.json", Decision::AcceptReplaced},
      {"i_string_invalid_utf-8.json", Decision::AcceptReplaced},
      {"i_string_inverted_surrogates_U+1D11E.json", Decision::AcceptReplaced},
      {"i_string_iso_latin_1.json", Decision::AcceptReplaced},
      {"i_string_lone_second_surrogate.json", Decision::AcceptReplaced},
      {"i_string_lone_utf8_continuation_byte.json", Decision::AcceptReplaced},
      {"i_string_not_in_unicode_range.json", Decision::AcceptReplaced},
      {"i_string_overlong_sequence_2_bytes.json", Decision::AcceptReplaced},
      {"i_string_overlong_sequence_6_bytes.json", Decision::AcceptReplaced},
      {"i_string_overlong_sequence_6_bytes_null.json", Decision::AcceptReplaced},
      {"i_string_truncated-utf-8.json", Decision::AcceptReplaced},
      {"i_string_utf16BE_no_BOM.json", Decision::Refuse},
      {"i_string_utf16LE_no_BOM.json", Decision::Refuse},
      {"i_structure_500_nested_arrays.json", Decision::Accept},
      {"i_structure_UTF-8_BOM_empty_object.json", Decision::Accept},
  };
  return table;
}

TEST(JsonTestSuite, ParsingCasesFollowTheirVerdicts) {
  const fs::path dir = fs::path(TULVAR_TESTDATA) / "json-test-suite" / "test_parsing";
  // Missing data skips the test instead of failing it; otherwise the checks on the seen counts at
  // the end would fail on an empty run.
  if (!fs::is_directory(dir)) GTEST_SKIP() << "JSONTestSuite cases not found in " << dir.string();

  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory iteration order is unspecified, so sorting keeps the failure list in the same order
  // between runs.
  std::sort(files.begin(), files.end());

  std::vector<std::string> failures;
  // Collects the i_ names actually met, so that table entries matching no file can be reported
  // after the loop.
  std::set<std::string> decided;
  // Counts checked cases per prefix letter; only the y and n counts are asserted.
  std::map<char, int> seen;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    // The first letter picks the verdict; files starting with any other letter are skipped and not
    // counted.
    const char kind = name[0];
    Decision want;
    if (kind == 'y') {
      want = Decision::Accept;
    } else if (kind == 'n') {
      want = Decision::Refuse;
    } else if (kind == 'i') {
      auto it = implementationDefined().find(name);
      if (it == implementationDefined().end()) {
        // An i_ file without a table entry is reported rather than guessed, so each new suite case
        // needs an explicit decision.
        failures.push_back(name + ": no decision recorded");
        continue;
      }
      want = it->second;
      decided.insert(name);
    } else {
      continue;
    }
    // Counted only once a verdict is known, so unrecorded i_ files and other prefixes never add to
    // seen.
    ++seen[kind];

    const std::string text = testing::readFile(path);
    Result<Value> v = Parse(text);
    Result<Value> raw = ParseRaw(text);
    // Both readers must agree on accepting or refusing, although only Parse's value is examined
    // further.
    if (v.ok() != raw.ok()) failures.push_back(name + ": Parse and ParseRaw disagree");

    if (want == Decision::Refuse) {
      if (v.ok()) {
        failures.push_back(name + ": accepted");
      } else if (v.error().message().empty()) {
        failures.push_back(name + ": refused with an empty error text");
      }
      continue;
    }
    if (!v.ok()) {
      failures.push_back(name + ": refused: " + v.error().message());
      continue;
    }
    // What was read must be writable and read back to the same value.
    Result<std::string> written = Write(*v);
    if (!written.ok()) {
      failures.push_back(name + ": cannot be written: " + written.error().message());
      continue;
    }
    Result<Value> back = Parse(*written);
    if (!back.ok() || *back != *v) failures.push_back(name + ": written form reads back differently: " + *written);
    // The bytes EF BF BD are U+FFFD in UTF-8; finding them in the written form shows that a repair
    // took place.
    const bool replaced = written->find("\xEF\xBF\xBD") != std::string::npos;
    // Only i_ cases are held to the replacement check, so a y_ text that already contains U+FFFD
    // is not reported.
    if ((want == Decision::AcceptReplaced) != replaced && kind == 'i') {
      // The written form is appended to either message so the reader of the report can see where a
      // replacement was or wasn't.
      failures.push_back(name + (replaced ? ": unexpected U+FFFD" : ": no U+FFFD in ") + *written);
    }
  }
  // The reverse check: every entry in the table must name a file that the suite really has.
  for (const auto& [name, decision] : implementationDefined()) {
    if (!decided.count(name)) failures.push_back(name + ": decided but not in the suite");
  }

  // Guards against a directory that exists but holds none of the accepted or refused cases.
  EXPECT_GT(seen['y'], 0);
  EXPECT_GT(seen['n'], 0);
  std::ostringstream report;
  for (const std::string& f : failures) report << "\n  " << f;
  // All failures go into one expectation, so a run lists every failing case instead of stopping at
  // the first.
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << files.size() << " cases failed:" << report.str();
}

}  // namespace
}  // namespace tulvar::json
