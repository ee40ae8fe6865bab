// The condition language's parser: recursive descent over the tokens, building the
// tree that expr_eval.cpp evaluates.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/expr.h"
#include "utils/expr_internal.h"

namespace tulvar::utils::expr_detail {
namespace {

// Holds every token of the text up front and walks it with pos_, while depth_ counts the
// parentheses currently open around the rule being parsed.
class parser {
 public:
  // The whole text is scanned first (scanTokens).
  explicit parser(std::string_view text) : tokens_(scanTokens(text)) {}

  // This is the loosest rule: || over && over a single comparison, so a && b || c groups as (a &&
  // b) || c.
  Result<nodePtr> parseOr() {
    return parseRun(tokOr, "||", [this] { return parseAnd(); });
  }

 private:
  const token& current() const { return tokens_[pos_]; }
  // Never past the final end token, so reading on keeps yielding it.
  void advance() {
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }

  // On a match it steps past the token and returns an empty Error; on a mismatch the message names
  // both token types by their numbers.
  [[gnu::noinline]] Error expect(tokenType typ) {
    if (current().typ != typ) {
      return Fail("se esperaba token " + std::to_string(typ) + " y llegó " +
                  std::to_string(current().typ));
    }
    advance();
    return Error();
  }

  template <class Next>
  Result<nodePtr> parseRun(tokenType separator, const char* op, Next next) {
    auto first = next();
    if (!first) return first.error();
    // A lone operand is returned as it is, and only a real run builds a node, flat rather than
    // nested, so a || b || c becomes one logical node with three operands.
    if (current().typ != separator) return first;
    std::vector<nodePtr> operands;
    operands.push_back(std::move(*first));
    while (current().typ == separator) {
      advance();
      auto more = next();
      if (!more) return more.error();
      operands.push_back(std::move(*more));
    }
    return nodePtr(std::make_unique<logicalNode>(op, std::move(operands)));
  }

  Result<nodePtr> parseAnd() {
    return parseRun(tokAnd, "&&", [this] { return parseComparison(); });
  }

  // At most one operator: 1 < 2 < 3 stops after 1 < 2.
  Result<nodePtr> parseComparison() {
    auto left = parsePrimary();
    if (!left) return left.error();
    const token& t = current();
    // Relies on the comparison token types lying contiguously from tokEqual to tokLessEqual.
    if (t.typ < tokEqual || t.typ > tokLessEqual) return left;
    std::string op = t.val;
    advance();
    auto right = parsePrimary();
    if (!right) return right.error();
    return nodePtr(
        std::make_unique<comparisonNode>(std::move(op), std::move(*left), std::move(*right)));
  }

  // Parentheses recurse through every rule, so this frame and those above it
  // are kept small: whatever builds values or messages lives out of line.
  Result<nodePtr> parsePrimary() {
    if (current().typ != tokOpen) return parseLeaf();
    advance();
    // The limit is checked after the parenthesis is consumed, and depth_ is restored before the
    // inner result is looked at, so an error path still leaves the count balanced.
    if (depth_ >= kMaxExpressionNesting) return nestingError();
    ++depth_;
    auto inner = parseOr();
    --depth_;
    if (!inner) return inner;
    if (Error err = expect(tokClose)) return err;
    return inner;
  }

  [[gnu::noinline]] Result<nodePtr> parseLeaf() {
    const token& t = current();
    advance();
    // t still refers to the consumed token, since tokens_ never changes after construction; any
    // token that cannot start an operand falls to the default error.
    switch (t.typ) {
      case tokPath:
        return nodePtr(std::make_unique<pathNode>(t.val));
      case tokNumber:
        return parseNumber(t.val);
      case tokString:
        return nodePtr(std::make_unique<literalNode>(json::Value(t.val)));
      case tokBoolean:
        // Any letter case of true gives true, and every other boolean text gives false.
        return nodePtr(std::make_unique<literalNode>(json::Value(EqualFoldAscii(t.val, "true"))));
      case tokNull:
        return nodePtr(std::make_unique<literalNode>(json::Value(nullptr)));
      default:
        return Fail("token primario inesperado: " + std::to_string(t.typ));
    }
  }

  [[gnu::noinline]] static Error nestingError() {
    return Fail("expresión demasiado anidada: más de " + std::to_string(kMaxExpressionNesting) +
                " paréntesis abiertos");
  }

  static Result<nodePtr> parseNumber(const std::string& text) {
    json::Value value;
    numberStatus status = numberStatus::syntax;
    // A text with a point becomes a double and any other an int64, so 42 stays an integer and 4.2
    // does not.
    if (text.find('.') == std::string::npos) {
      int64_t n = 0;
      status = parseInt64(text, n);
      value = n;
    } else {
      double d = 0;
      status = parseDouble(text, d);
      value = d;
    }
    // value is set even on failure, but it only reaches a node when status is ok.
    if (status == numberStatus::syntax) return Fail("número inválido \"" + text + "\"");
    if (status == numberStatus::range) return Fail("número fuera de rango \"" + text + "\"");
    return nodePtr(std::make_unique<literalNode>(std::move(value)));
  }

  std::vector<token> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<nodePtr> parseExpression(std::string_view text) {
  parser p(text);
  return p.parseOr();
}

}  // namespace tulvar::utils::expr_detail
