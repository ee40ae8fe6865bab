/*
 * Maps a node kind's name to the function that runs it. Four small adapters give the EndPoint,
 * Transform and two Python controllers the one Executor signature. FindExecutor compares the kind
 * against a fixed table by exact name.
 */
#include "controller/executors.h"

#include <array>
#include <utility>

#include "constants/node_type.h"
#include "controller/endpoint.h"
#include "controller/python_internal.h"
#include "controller/transform.h"

namespace tulvar::controller {

namespace {

namespace c = constants;

NodeOutput runEndpoint(RunContext& ctx, models::Builder& doc, const std::string& text, const models::Nodes& node) {
  // The document's address is never nullptr here, so every EndPoint run from the walks records
  // through the document.
  return EndpointController{}.ExecuteNode(ctx, &doc, text, node);
}

NodeOutput runTransform(RunContext&, models::Builder& doc, const std::string&, const models::Nodes& node) {
  // The Transform controller gets only the document and the node; the context and running text are
  // dropped.
  return TransformController{}.ExecuteNode(doc, node);
}

NodeOutput runCalcPy(RunContext& ctx, models::Builder& doc, const std::string& text, const models::Nodes& node) {
  return PythonInternal{}.ExecuteNodeCalcPy(ctx, doc, text, node);
}

NodeOutput runWritePy(RunContext& ctx, models::Builder& doc, const std::string& text, const models::Nodes& node) {
  return PythonInternal{}.ExecuteNodeWritePy(ctx, doc, text, node);
}

}  // namespace

Executor FindExecutor(std::string_view kind) {
  static const std::array<std::pair<std::string_view, Executor>, 4> table = {{
      {c::EndPoint, runEndpoint},
      {c::Transform, runTransform},
      {c::CalcPython, runCalcPy},
      {c::WritePython, runWritePy},
  }};
  for (const auto& [name, executor] : table) {
    if (name == kind) return executor;
  }
  // Any kind not in the table gets nullptr, including names that differ only in letter case, since
  // the comparison is exact.
  return nullptr;
}

}  // namespace tulvar::controller
