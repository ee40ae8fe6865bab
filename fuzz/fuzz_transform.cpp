// Fuzzes the Transform paths. Input: the input path on the first line, the output
// path on the second, and a JSON response after them. The value the input path
// extracts is placed at the output path of an output object that already holds
// what earlier mappings put there, and the object must always write as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controller/transform.h"
#include "json/json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The next line of text, consumed; the rest when there is no line end.
std::string_view takeLine(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tulvar;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view inputPath = takeLine(rest);
  const std::string_view outputPath = takeLine(rest);

  const controller::ParsedInputPath parsed = controller::parseInputPath(inputPath);
  for (const controller::pathSeg& step : parsed.Steps) {
    // Every step is exactly one of a key and an index.
    if (step.Key.empty() == !step.Index.has_value()) fail("step is neither or both", inputPath);
  }
  if (parsed.Whole && !parsed.Steps.empty()) fail("whole path with steps", inputPath);
  (void)controller::parseOutputPath(outputPath);

  Result<json::Value> response = json::Parse(rest);
  json::Value source = response ? *response : json::Value(std::string(rest));

  // Earlier mappings have left values of every kind in the output object.
  Result<json::Value> seeded = json::Parse(R"({"a":{"b":1,"c":null},"n":null,"s":"x","l":[1],"":{"":{}}})");
  json::Value output = seeded ? *seeded : json::Value::object();

  std::optional<json::Value> value = controller::extractByPath(source, inputPath);
  if (value) {
    if (value->is_null()) fail("extractByPath yielded null", inputPath);
    controller::assignWithMerge(output, outputPath, *value);
  }
  controller::assignWithMerge(output, outputPath, source);
  controller::assignWithMerge(output, inputPath, source);
  if (source.is_object()) controller::mergeMaps(output, source);
  if (!output.is_object()) fail("output is no longer an object", outputPath);

  Result<std::string> written = json::Write(output);
  if (!written) fail("output object cannot be written", written.error().message());
  return 0;
}
