// The Python executor: "Calc Python" (a function of a file in a configured folder)
// and "WritePython" (inline code with @expose. placeholders), both run through the
// runner script in a child process of the configured interpreter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "controller/output.h"
#include "controller/run_context.h"
#include "models/builder.h"
#include "models/configs.h"

namespace tulvar::controller {

// A typed node: the node's identity part followed by its kind's config.
struct CalcPyNode : models::NodeInternal, models::CalcPyConfiguration {};
struct WritePyNode : models::NodeInternal, models::WritePythonConfig {};

// Stateless: every call owns its child process, pipes and buffers, so one instance
// serves any number of concurrent runs.
class PythonInternal {
 public:
  // The document is not used; the signature matches the other executors.
  NodeOutput ExecuteNodeCalcPy(const models::Builder& doc, const std::string& input,
                               const models::Nodes& node) const;
  NodeOutput ExecuteNodeWritePy(const models::Builder& doc, const std::string& input,
                                const models::Nodes& node) const;
  // The same within a run: its settings, and its cancel flag, which kills the child.
  NodeOutput ExecuteNodeCalcPy(RunContext& ctx, const models::Builder& doc, const std::string& input,
                               const models::Nodes& node) const;
  NodeOutput ExecuteNodeWritePy(RunContext& ctx, const models::Builder& doc, const std::string& input,
                                const models::Nodes& node) const;

  Result<CalcPyNode> CreateCalcPy(const models::Nodes& node) const;
  Result<WritePyNode> CreateWritePy(const models::Nodes& node) const;
};

// Runs FunctionExecute of the script through the runner (PathInterpret PyRunner
// scriptPath FunctionExecute, from the run's settings) with the normalised
// payload on standard input. The output is the child's standard output, byte for
// byte; a failure is "error ejecutando python: CAUSE (STDERR)".
NodeOutput RunPython(const std::string& scriptPath, const std::string& payload);
// The same within a run: a cancelled run kills and reaps the child within a few
// milliseconds and fails with "ejecución cancelada".
NodeOutput RunPython(RunContext& ctx, const std::string& scriptPath, const std::string& payload);

// Valid JSON is re-encoded compactly (keys sorted, numbers through doubles); any
// other text is passed unchanged.
std::string normalizePayload(std::string_view payload);

// Replaces every "@expose.NAME" of the code, entry by entry in list order, by the
// entry's Python literal. Plain text replacement: see convertExposeToPythonLiteral.
Result<std::string> BuildWritePyScript(const std::string& code, const std::vector<models::Exposes>& exposes);

// The Python literal of a value of the declared type (int, float, bool, dict, list,
// string/str; anything else is treated as a string).
Result<std::string> convertExposeToPythonLiteral(std::string_view type, std::string_view value);

// folder joined with file and cleaned: redundant separators, "." and ".." resolved.
std::string joinPath(std::string_view folder, std::string_view file);

}  // namespace tulvar::controller
