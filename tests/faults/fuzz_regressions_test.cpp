// Inputs the fuzzers found mishandled, kept so the fixes stay: each case is the
// smallest form of what the fuzzer produced.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller/transform.h"
#include "json/codec.h"
#include "json/json.h"
#include "models/builder.h"

namespace tulvar {
namespace {

// The written form of a value read back must be the same written form.
TEST(FuzzRegressions, NegativeZeroKeepsItsWrittenForm) {
  for (const char* text : {"-0", "[-0.0]", R"({"a":-0})", "[1e-7,1e21,-84641,1231e21,-0.0,0]"}) {
    Result<std::string> first = json::Normalize(text);
    ASSERT_TRUE(first) << text;
    Result<std::string> second = json::Normalize(*first);
    ASSERT_TRUE(second) << *first;
    EXPECT_EQ(*first, *second) << text;
  }
  Result<std::string> zero = json::Normalize("[-0,0]");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, "[-0,0]");
}

// The largest single-precision value is written as 3.4028235e+38, which lies above it
// as a double; a document holding it must still read back.
TEST(FuzzRegressions, LargestFloatPositionReadsBack) {
  Result<models::Builder> doc = json::DecodeText<models::Builder>(R"({"nodes":[{"x":-3.4028234663852886e38,"y":-0}]})");
  ASSERT_TRUE(doc) << doc.error().message();
  Result<std::string> written = json::Encode(*doc);
  ASSERT_TRUE(written);
  EXPECT_NE(written->find(R"("x":-3.4028235e+38,"y":-0)"), std::string::npos) << *written;
  Result<models::Builder> again = json::DecodeText<models::Builder>(*written);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(json::Encode(*again).value(), *written);
}

// An input path whose only part is dropped ("[x]") has no steps; on a null value it
// leads to nothing, as every path to null does.
TEST(FuzzRegressions, DroppedInputPathOnNullIsNothing) {
  const json::Value null;
  for (const char* path : {"[x]", "[22\xa0\xa0\xa0\xa0]", "[+", "..[]"}) {
    EXPECT_FALSE(controller::extractByPath(null, path).has_value()) << path;
  }
  // On any other value such a path leads to the value itself.
  std::optional<json::Value> kept = controller::extractByPath(json::Value{{"a", 1.0}}, "[x]");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (json::Value{{"a", 1.0}}));
}

}  // namespace
}  // namespace tulvar
