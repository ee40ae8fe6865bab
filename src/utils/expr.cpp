// Router conditions: the text is scanned (expr_lexer.cpp), parsed into a tree
// (expr_parser.cpp) and the tree evaluated against the routing context (expr_eval.cpp).
#include "utils/expr.h"

#include "utils/expr_internal.h"

namespace tulvar::utils {

Result<bool> EvaluateExpression(std::string_view expression, const json::Value& context) {
  auto tree = expr_detail::parseExpression(expression);
  if (!tree) return tree.error();
  auto value = (*tree)->eval(context);
  if (!value) return value.error();
  return expr_detail::isTrue(*value);
}

}  // namespace tulvar::utils
