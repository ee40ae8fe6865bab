// The one table that says which executor runs a node kind. The main walk, the
// Parallel branches and the loop body all look kinds up here.
#pragma once

#include <string>
#include <string_view>

#include "controller/output.h"
#include "controller/run_context.h"
#include "models/builder.h"

namespace tulvar::controller {

// An executor: takes the running text and the node, hands back its output text and
// its error, and records through the document.
using Executor = NodeOutput (*)(RunContext& ctx, models::Builder& doc, const std::string& text,
                                const models::Nodes& node);

// The executor of a kind; nullptr for the kinds that the walks handle themselves
// (Router, Parallel, ForNode and their closing nodes) and for kinds that pass the
// running text through unchanged.
Executor FindExecutor(std::string_view kind);

}  // namespace tulvar::controller
