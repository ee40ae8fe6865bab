// Shared by the files of the condition language (expr*.cpp) and nothing else: number
// texts, tokens, the tree the parser builds and the evaluator walks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/result.h"
#include "json/json.h"

namespace tulvar::utils::expr_detail {

// ---------------------------------------------------------------------------
// Number texts (expr_number.cpp)

enum class numberStatus { ok, syntax, range };

// Signed decimal 64-bit integer: optional sign, ASCII digits only, whole text.
numberStatus parseInt64(std::string_view s, int64_t& out);

// Text to double, the whole text only: decimal, hexadecimal ("0x1.8p3"), "inf",
// "infinity" and "nan"; beyond the double range is refused, too small becomes zero.
numberStatus parseDouble(std::string_view s, double& out);

// ---------------------------------------------------------------------------
// Tokens (expr_lexer.cpp)

// The numbers appear in error messages; keep them fixed.
enum tokenType : int {
  tokEnd = 0,
  tokPath = 1,
  tokNumber = 2,
  tokString = 3,
  tokBoolean = 4,
  tokNull = 5,
  tokAnd = 6,
  tokOr = 7,
  tokEqual = 8,
  tokNotEqual = 9,
  tokGreater = 10,
  tokLess = 11,
  tokGreaterEqual = 12,
  tokLessEqual = 13,
  tokOpen = 14,
  tokClose = 15,
};

struct token {
  tokenType typ = tokEnd;
  std::string val;
};

// Every token of the text, ending with one tokEnd; a scanning failure (a character
// that starts no token, an operator missing its second half, an unterminated string)
// ends the list there.
std::vector<token> scanTokens(std::string_view text);

// ---------------------------------------------------------------------------
// Tree (built by expr_parser.cpp, evaluated by expr_eval.cpp)

// A node's value is a pointer: into the context for paths, into the tree for
// literals, to a shared constant for results. nullptr stands for "nothing" (a
// path that does not resolve), which compares like JSON null.
using valueRef = const json::Value*;

bool isTrue(valueRef v);

struct exprNode {
  virtual ~exprNode() = default;
  virtual Result<valueRef> eval(const json::Value& context) const = 0;
};
using nodePtr = std::unique_ptr<exprNode>;

struct literalNode final : exprNode {
  explicit literalNode(json::Value v) : val(std::move(v)) {}
  Result<valueRef> eval(const json::Value& context) const override;
  json::Value val;
};

struct pathNode final : exprNode {
  explicit pathNode(std::string p) : path(std::move(p)) {}
  Result<valueRef> eval(const json::Value& context) const override;
  std::string path;
};

struct comparisonNode final : exprNode {
  comparisonNode(std::string o, nodePtr l, nodePtr r)
      : op(std::move(o)), left(std::move(l)), right(std::move(r)) {}
  Result<valueRef> eval(const json::Value& context) const override;
  std::string op;
  nodePtr left;
  nodePtr right;
};

// A run of one operator, a && b && c, held flat rather than as a left-leaning
// chain of pairs: the same short-circuit order and result, but a long run cannot
// make evaluation or destruction recurse once per operand.
struct logicalNode final : exprNode {
  logicalNode(std::string o, std::vector<nodePtr> parts)
      : op(std::move(o)), operands(std::move(parts)) {}
  Result<valueRef> eval(const json::Value& context) const override;
  std::string op;
  std::vector<nodePtr> operands;
};

// ---------------------------------------------------------------------------
// Parser (expr_parser.cpp)

// The tree of the whole expression, or the first parse error.
Result<nodePtr> parseExpression(std::string_view text);

}  // namespace tulvar::utils::expr_detail
