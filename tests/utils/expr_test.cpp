// Router condition language: scanning, grammar, comparison rules and paths,
// checked through EvaluateExpression against contexts read by the JSON reader.
#include "utils/expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace tulvar::utils {
namespace {

json::Value context(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error().message();
  return v.ok() ? *v : json::Value::object();
}

struct Case {
  std::string expression;
  std::string context;
  bool want;          // when error is empty
  std::string error;  // the whole expected error text
};

std::string show(const Result<bool>& r) {
  return r.ok() ? (*r ? "true" : "false") : "error: " + r.error().message();
}

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Result<bool> got = EvaluateExpression(c.expression, context(c.context));
    const std::string want = c.error.empty() ? (c.want ? "true" : "false") : "error: " + c.error;
    EXPECT_EQ(show(got), want) << "expression: " << c.expression << "\ncontext: " << c.context;
  }
}

TEST(EvaluateExpression, Table) {
  runCases({
      // Paths, literals and "&&".
      {R"(.test.hola == "hola" && .x == 1)", R"({"test":{"hola":"hola"},"x":1})", true, ""},
      {R"(.test.hola == "hola" && .x == 1)", R"({"test":{"hola":"chau"},"x":1})", false, ""},
      {R"(.content-type == "json")", R"({"content-type":"json"})", true, ""},
      {R"(.a.b.c >= 3)", R"({"a":{"b":{"c":3}}})", true, ""},

      // Numbers against numbers and numeric texts, either side.
      {".x == 1", R"({"x":1})", true, ""},
      {".x == 1", R"({"x":"1"})", true, ""},
      {".x == 1", R"({"x":1.0})", true, ""},
      {".x == 1.0", R"({"x":1})", true, ""},
      {R"(.x == "1")", R"({"x":1})", true, ""},
      {".x > 5", R"({"x":"10"})", true, ""},
      {R"(.x < "1e3")", R"({"x":999})", true, ""},
      {".x == -4", R"({"x":"-4"})", true, ""},
      {".x == -.5", R"({"x":-0.5})", true, ""},
      {".x == 2.", R"({"x":2})", true, ""},
      {".x > 1000", R"({"x":"Infinity"})", true, ""},
      {".x < 0", R"({"x":"-INF"})", true, ""},
      {".x == 8", R"({"x":"0x1p3"})", true, ""},
      {".x == 8", R"({"x":"0x8"})", false, ""},  // hexadecimal needs its binary exponent
      {".x == 8", R"({"x":" 8"})", false, ""},   // no blanks around a number
      {".x != 8", R"({"x":" 8"})", false, ""},   // and then it is just another kind
      {".x == 0", R"({"x":"1e-400"})", true, ""},  // too small becomes zero
      {".x > 1", R"({"x":"1e400"})", false, ""},   // too large is no number
      {".x == .y", R"({"x":"1e400","y":"1e400"})", true, ""},  // but still equal text
      {".x == 9007199254740993", R"({"x":9007199254740992})", true, ""},
      {".x < -9223372036854775808", R"({"x":-1e19})", true, ""},
      {"2 > 1", "{}", true, ""},
      {"1 > 2", "{}", false, ""},
      {"2 >= 2", "{}", true, ""},
      {"1 <= 1", "{}", true, ""},
      {"1 < 1", "{}", false, ""},
      {"1 != 2", "{}", true, ""},

      // Missing values and null.
      {R"(.name == "Ana")", "{}", false, ""},
      {R"(.name != "Ana")", "{}", false, ""},
      {".missing == null", "{}", true, ""},
      {".x == null", R"({"x":null})", true, ""},
      {".x == null", R"({"x":0})", false, ""},
      {".x == null", R"({"x":""})", false, ""},
      {".x == null", R"({"x":false})", false, ""},
      {".x != null", R"({"x":1})", false, ""},
      {"null == NULL", "{}", true, ""},
      {"null != null", "{}", false, ""},
      {".a.b == null", R"({"a":5})", true, ""},

      // Lists.
      {R"(.items[1] == "b")", R"({"items":["a","b"]})", true, ""},
      {R"(.items[2] == "b")", R"({"items":["a","b"]})", false, ""},
      {R"(.items[-1] == "b")", R"({"items":["a","b"]})", false, ""},
      {R"(.items[1 == "b")", R"({"items":["a","b"]})", true, ""},
      {R"(.items[+1] == "b")", R"({"items":["a","b"]})", true, ""},
      {R"(.items[1.0] == "b")", R"({"items":["a","b"]})", false, ""},
      {R"(.items[x] == "a")", R"({"items":["a","b"]})", false, ""},
      {R"(.items.0 == "a")", R"({"items":["a","b"]})", false, ""},
      {R"(.items[99999999999999999999] == "a")", R"({"items":["a"]})", false, ""},
      {R"(.items[][0] == "a")", R"({"items":["a","b"]})", true, ""},
      {".rows[1].id == 7", R"({"rows":[{"id":6},{"id":7}]})", true, ""},
      {".m[0][1] == 4", R"({"m":[[3,4]]})", true, ""},
      {".m[0] == 1", R"({"m":{"0":1}})", false, ""},

      // A bare word is a path without its dot, which resolves to nothing.
      {R"(status == "ok")", R"({"status":"ok"})", false, ""},
      {"status == null", R"({"status":"ok"})", true, ""},

      // Texts compare only for equality unless both are numeric.
      {R"("abc" < "abd")", "{}", false, ""},
      {R"("abd" > "abc")", "{}", false, ""},
      {R"("10" > "9")", "{}", true, ""},
      {R"("abc" == "abc")", "{}", true, ""},
      {R"("abc" != "abd")", "{}", true, ""},
      {R"("NaN" == "NaN")", "{}", false, ""},
      {R"("NaN" != "NaN")", "{}", true, ""},
      {R"("nan" < "1")", "{}", false, ""},
      {R"("-nan" == "-nan")", "{}", true, ""},  // signed nan is no number: plain text

      // Booleans.
      {"TRUE", "{}", true, ""},
      {"True", "{}", true, ""},
      {"true", "{}", true, ""},
      {"FALSE", "{}", false, ""},
      {"True == true", "{}", true, ""},
      {".flag", R"({"flag":true})", true, ""},
      {".flag", R"({"flag":"true"})", false, ""},
      {".flag", R"({"flag":1})", false, ""},
      {".flag", "{}", false, ""},
      {".f != false", R"({"f":true})", true, ""},
      {".f > false", R"({"f":true})", false, ""},
      {".f == 1", R"({"f":true})", false, ""},
      {R"(.f == "true")", R"({"f":true})", false, ""},

      // Whatever is not the boolean true is false.
      {"1", "{}", false, ""},
      {R"("true")", "{}", false, ""},
      {"null", "{}", false, ""},
      {".", R"({"a":1})", false, ""},
      {". == .", R"({"a":1})", false, ""},
      {".o == .o", R"({"o":{}})", false, ""},
      {".l == .l", R"({"l":[]})", false, ""},

      // Precedence and grouping.
      {".a == 1 || .b == 2 && .c == 3", R"({"a":1,"b":0,"c":0})", true, ""},
      {".a == 1 || .b == 2 && .c == 3", R"({"a":0,"b":2,"c":3})", true, ""},
      {".a == 1 || .b == 2 && .c == 3", R"({"a":0,"b":2,"c":0})", false, ""},
      {"(.a == 1 || .b == 2) && .c == 3", R"({"a":1,"b":0,"c":0})", false, ""},
      {"((.a))", R"({"a":true})", true, ""},
      {"1 < 2 < 3", "{}", true, ""},
      {"3 > 2 > 1", "{}", true, ""},
      {"2 < 1 < 3", "{}", false, ""},

      // Whatever follows a complete expression is ignored.
      {".a == 1 .b == 2", R"({"a":1})", true, ""},
      {".a == 1 )", R"({"a":1})", true, ""},
      {".a == 1 (", R"({"a":1})", true, ""},
      {"true false", "{}", true, ""},
      {".a b", R"({"a":true})", true, ""},

      // A scanning failure cuts the text there.
      {".a == 1 & .b == 2", R"({"a":1,"b":0})", true, ""},
      {".a == 1 | .b == 2", R"({"a":2,"b":2})", false, ""},
      {".a = 1", R"({"a":true})", true, ""},
      {".a = 1", R"({"a":1})", false, ""},
      {"true_x", "{}", true, ""},
      {"!(.a == 1)", R"({"a":2})", false, "token primario inesperado: 0"},
      {"= 1", "{}", false, "token primario inesperado: 0"},
      {"# comment", "{}", false, "token primario inesperado: 0"},
      {R"(.a == "abc)", R"({"a":"abc"})", false, "token primario inesperado: 0"},
      {R"(.a == "abc\)", R"({"a":"abc"})", false, "token primario inesperado: 0"},

      // Where a primary is expected.
      {"", "{}", false, "token primario inesperado: 0"},
      {" \t\n", "{}", false, "token primario inesperado: 0"},
      {".a ==", "{}", false, "token primario inesperado: 0"},
      {"== 1", "{}", false, "token primario inesperado: 8"},
      {".a == == 1", "{}", false, "token primario inesperado: 8"},
      {") .a", "{}", false, "token primario inesperado: 15"},
      {".a == )", "{}", false, "token primario inesperado: 15"},
      {"&& .a", "{}", false, "token primario inesperado: 6"},
      {".a || || .b", "{}", false, "token primario inesperado: 7"},
      {".a && ", "{}", false, "token primario inesperado: 0"},
      {"<= 1", "{}", false, "token primario inesperado: 13"},
      {"()", "{}", false, "token primario inesperado: 15"},

      // "(" without its ")".
      {"(.a == 1", R"({"a":1})", false, "se esperaba token 15 y llegó 0"},
      {"((.a == 1)", R"({"a":1})", false, "se esperaba token 15 y llegó 0"},
      {"(.a == 1 .b", R"({"a":1})", false, "se esperaba token 15 y llegó 1"},
      {"(.a == 1 1", R"({"a":1})", false, "se esperaba token 15 y llegó 2"},

      // Number texts that do not convert fail the parse, wherever they stand,
      // even when the left side of "||" would already decide.
      {".a == -", "{}", false, "número inválido \"-\""},
      {".a == 1-2", "{}", false, "número inválido \"1-2\""},
      {".a == 1.2.3", "{}", false, "número inválido \"1.2.3\""},
      {".a == 1.5-", "{}", false, "número inválido \"1.5-\""},
      {".a == -.", "{}", false, "número inválido \"-.\""},
      {".a == 99999999999999999999", "{}", false,
       "número fuera de rango \"99999999999999999999\""},
      {".a == " + std::string(400, '9') + ".0", "{}", false,
       "número fuera de rango \"" + std::string(400, '9') + ".0\""},
      {".a == \u0663", "{}", false, "número inválido \"\u0663\""},  // Arabic-Indic three
      {".a == 1 || .b == 1-2", R"({"a":1})", false, "número inválido \"1-2\""},
  });
}

// The whole text is parsed before anything is evaluated, so only values, never
// errors, can depend on the order; this pins the order and the result kinds.
TEST(EvaluateExpression, ShortCircuitDecidesFromTheLeft) {
  runCases({
      {".a && .b", R"({"a":false,"b":true})", false, ""},
      {".a && .b", R"({"a":true,"b":true})", true, ""},
      {".a && .b", R"({"a":true,"b":"yes"})", false, ""},
      {".a || .b", R"({"a":true,"b":"yes"})", true, ""},
      {".a || .b", R"({"a":1,"b":true})", true, ""},
      {".a || .b", R"({"a":1,"b":1})", false, ""},
      // A logical result is a boolean that can be compared further.
      {"(.a || .b) == true", R"({"a":1,"b":true})", true, ""},
      {"(.a && .b) == false", R"({"a":1,"b":true})", true, ""},
  });
}

TEST(EvaluateExpression, StringEscapes) {
  runCases({
      {R"(.s == "a\"b")", R"({"s":"a\"b"})", true, ""},
      {R"(.s == "a\\b")", R"({"s":"a\\b"})", true, ""},
      {R"(.s == "one\ntwo")", R"({"s":"one\ntwo"})", true, ""},
      {R"(.s == "one\ttwo")", R"({"s":"one\ttwo"})", true, ""},
      {R"(.s == "\q")", R"({"s":"q"})", true, ""},
      {R"(.s == "\u0041")", R"({"s":"u0041"})", true, ""},  // no \u escapes: the u is itself
      {".s == \"one\ntwo\"", R"({"s":"one\ntwo"})", true, ""},  // a raw line break stays
      {R"x(.s == "a && b || (c)")x", R"x({"s":"a && b || (c)"})x", true, ""},
      {R"(.s == "")", R"({"s":""})", true, ""},
  });
}

TEST(EvaluateExpression, UnicodeCharacters) {
  runCases({
      // Letters of several scripts make one bare word (a path to nothing), so the
      // text scans; a non-letter would instead stop the scan with an error.
      {"Ñandú == null", "{}", true, ""},
      {"Привет == null", "{}", true, ""},
      {"αβγ == null", "{}", true, ""},
      {"日本語 == null", "{}", true, ""},
      {"ǅemal == null", "{}", true, ""},
      // A keyword run on into a letter is no keyword any more; digits and "_" end words.
      {"trueñ", "{}", false, ""},
      {"true1", "{}", true, ""},
      {"€uro == null", "{}", false, "token primario inesperado: 0"},
      // Unicode white space separates tokens and ends paths.
      {".x\u00A0==\u30001", R"({"x":1})", true, ""},
      {".x\u2003==\u20281\u0085&&\u1680.y", R"({"x":1,"y":true})", true, ""},
      // Paths and strings keep non-ASCII text.
      {".café == \"crème\"", R"({"café":"crème"})", true, ""},
      {".名前 == \"太郎\"", R"({"名前":"太郎"})", true, ""},
      // Any Unicode decimal digit starts a number, but only ASCII digits convert.
      {".x == \uFF11", R"({"x":1})", false, "número inválido \"\uFF11\""},
  });
}

TEST(EvaluateExpression, InvalidUtf8BecomesReplacementCharacter) {
  // A stray byte inside a path matches the key the JSON reader repaired the same way.
  EXPECT_EQ(show(EvaluateExpression(".k\xFF == 1", context("{\"k\xFF\":1}"))), "true");
  EXPECT_EQ(show(EvaluateExpression(".k\xFF == 1", context(R"({"k\ufffd":1})"))), "true");
  EXPECT_EQ(show(EvaluateExpression("\"a\xC3\" == .s", context("{\"s\":\"a\\ufffd\"}"))), "true");
  // Each bad byte is one replacement character.
  EXPECT_EQ(show(EvaluateExpression("\"\xF0\x9F\x98\" == .s",
                                    context(R"({"s":"\ufffd\ufffd\ufffd"})"))),
            "true");
  // An overlong "." is no dot: the text starts with an unscannable character.
  for (const char* overlong : {"\xC0\xAEx == null", "\xE0\x80\xAEx == null",
                               "\xF0\x80\x80\xAEx == null"}) {
    EXPECT_EQ(show(EvaluateExpression(overlong, context("{}"))),
              "error: token primario inesperado: 0")
        << overlong;
  }
  // An encoded surrogate is not a letter either.
  EXPECT_EQ(show(EvaluateExpression("\xED\xA0\x80 == null", context("{}"))),
            "error: token primario inesperado: 0");
}

TEST(EvaluateExpression, NulCharacterEndsTheText) {
  const std::string text("true\0 && false", 14);
  EXPECT_EQ(show(EvaluateExpression(text, context("{}"))), "true");
  const std::string start("\0true", 5);
  EXPECT_EQ(show(EvaluateExpression(start, context("{}"))),
            "error: token primario inesperado: 0");
  // Inside a string it is just a character.
  const std::string quoted(".s == \"a\0b\"", 11);
  EXPECT_EQ(show(EvaluateExpression(quoted, context(R"({"s":"a\u0000b"})"))), "true");
}

TEST(EvaluateExpression, DeepNestingIsRefusedNotCrashed) {
  const std::string tooDeep = "expresión demasiado anidada: más de " +
                              std::to_string(kMaxExpressionNesting) + " paréntesis abiertos";
  EXPECT_EQ(show(EvaluateExpression(std::string(100000, '('), context("{}"))),
            "error: " + tooDeep);

  auto nested = [](int depth) {
    return std::string(depth, '(') + ".a" + std::string(depth, ')');
  };
  EXPECT_EQ(show(EvaluateExpression(nested(kMaxExpressionNesting), context(R"({"a":true})"))),
            "true");
  EXPECT_EQ(show(EvaluateExpression(nested(kMaxExpressionNesting + 1), context(R"({"a":true})"))),
            "error: " + tooDeep);
}

TEST(EvaluateExpression, LongFlatChainsEvaluate) {
  std::string ands = ".a";
  std::string ors = ".b";
  for (int i = 0; i < 200000; ++i) {
    ands += " && .a";
    ors += " || .b";
  }
  ors += " || .a";
  EXPECT_EQ(show(EvaluateExpression(ands, context(R"({"a":true,"b":false})"))), "true");
  EXPECT_EQ(show(EvaluateExpression(ors, context(R"({"a":true,"b":false})"))), "true");
  EXPECT_EQ(show(EvaluateExpression(ors, context(R"({"a":false,"b":false})"))), "false");
}

}  // namespace
}  // namespace tulvar::utils
