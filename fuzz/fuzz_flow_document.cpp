// Fuzzes the flow document decoder: every document it accepts is written, read back
// and written again to the same text (aborting on a difference), and each node's
// config is read as the record of every node kind, as the executors read them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "models/builder.h"
#include "models/configs.h"
#include "utils/node_typed.h"

namespace {

// Prints the two texts under their own headers and aborts, so the fuzzer keeps the input as a
// crash.
[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n--- first\n%.*s\n--- second\n%.*s\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

// Encodes, decodes and encodes again in one style. Only the two written texts are compared, so the
// input may differ from them in spacing or key order and still pass: the written form must only
// stay fixed after one round.
void roundTrip(const tulvar::models::Builder& doc, std::string_view input, tulvar::json::Style style) {
  using namespace tulvar;
  Result<std::string> written = json::Encode(doc, style);
  if (!written) fail("an accepted document could not be written", input, written.error().message());
  Result<models::Builder> again = json::DecodeText<models::Builder>(*written);
  if (!again) fail("the written document does not read back", *written, again.error().message());
  Result<std::string> rewritten = json::Encode(*again, style);
  if (!rewritten) fail("the reread document could not be written", *written, rewritten.error().message());
  if (*written != *rewritten) fail("written form changed on a second round", *written, *rewritten);
}

template <class T>
void readConfig(const tulvar::models::Nodes& node) {
  (void)tulvar::utils::GetNodeTyped<T>(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tulvar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<models::Builder> doc = json::DecodeText<models::Builder>(text);
  if (!doc) return 0;

  // Each style is checked on its own, since a writer in either style could fail to read back where
  // the other does.
  roundTrip(*doc, text, json::Style::Compact);
  roundTrip(*doc, text, json::Style::Indented);

  // After NormalizeNodes, Find must return a node for every listed ID. Two nodes sharing an ID
  // still pass, as long as Find returns one of them.
  doc->NormalizeNodes();
  if (doc->Nodes) {
    for (const models::Nodes& node : *doc->Nodes) {
      if (doc->Find(node.ID) == nullptr) fail("an indexed node cannot be found", text, node.ID);
      (void)doc->EdgesFrom(node.ID);
      (void)doc->EdgesTo(node.ID);
      // Each node's config is read as every kind, whatever its Type says. The results are
      // discarded: a refusal is fine, and only a crash or sanitizer report counts.
      readConfig<models::StartConfig>(node);
      readConfig<models::EndPointConfig>(node);
      readConfig<models::TransformConfig>(node);
      readConfig<models::RouterConfig>(node);
      readConfig<models::ParallelConfig>(node);
      readConfig<models::ForConfig>(node);
      readConfig<models::WritePythonConfig>(node);
      readConfig<models::CalcPyConfiguration>(node);
    }
  }
  return 0;
}
