// The condition language of Router routes: paths into a JSON context, literals,
// six comparisons, "&&", "||" and parentheses, evaluated to true or false.
#pragma once

#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace tulvar::utils {

// Deepest parenthesis nesting an expression may use; deeper text is refused with
// an error. Parsing costs about a kilobyte of stack per level, so this keeps the
// worst case far inside any worker thread's stack; real conditions nest a few.
inline constexpr int kMaxExpressionNesting = 200;

// Scans, parses and evaluates `expression` against `context` (a JSON object).
// True only when the expression's value is the boolean true; a value of any other
// kind gives false without error. A parse failure gives its error.
Result<bool> EvaluateExpression(std::string_view expression, const json::Value& context);

}  // namespace tulvar::utils
