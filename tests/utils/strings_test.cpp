// The small shared helpers: white space, integers, errno text, letter case,
// text-or-JSON and writing everything to a descriptor.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "base/ascii.h"
#include "json/json.h"
#include "utils/fs.h"
#include "utils/read_json.h"
#include "utils/strings.h"

namespace tulvar::utils {
namespace {

// TrimSpace cuts only from the two ends, so the inner space in "a b" stays. The set is the ASCII
// white space plus the multi-byte spaces named in the cases. A lone high byte that is not a whole
// UTF-8 sequence is kept, and a text made only of spaces trims to empty.
TEST(TrimSpace, RemovesTheWholeSetAndNothingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {" \t\n\v\f\rx \t\n\v\f\r", "x"},
      {"\xc2\x85\xc2\xa0x\xc2\xa0\xc2\x85", "x"},                             // U+0085, U+00A0
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xa8\xe2\x80\xa9", "x"},  // U+1680, U+2000, U+200A, U+2028/9
      {"\xe2\x80\xaf\xe2\x81\x9fx\xe3\x80\x80", "x"},                         // U+202F, U+205F, U+3000
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},             // U+200B is not white space
      {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},                                     // nor U+180E
      {"\xa0x\x85", "\xa0x\x85"},                                             // bare bytes are not characters
      {"a b", "a b"},
      {" \xc2\xa0 ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

TEST(IsAsciiSpace, IsTheAsciiPartOfTheSet) {
  // All 256 byte values are checked, so only space and tab through carriage return (9 to 13) may
  // pass. Every byte from 0x80 up, which is negative once cast to char, must be rejected.
  for (int b = 0; b < 256; ++b) {
    const bool expected = b == ' ' || (b >= '\t' && b <= '\r');
    EXPECT_EQ(IsAsciiSpace(static_cast<char>(b)), expected) << b;
  }
}

TEST(ParseInt64, TakesASignAndDigitsWithinRange) {
  struct Case {
    std::string in;
    std::optional<int64_t> out;
  };
  // Only one optional sign followed by decimal digits is accepted, with no spaces, fraction,
  // exponent or hex prefix. The bounds are exact: INT64_MAX and INT64_MIN parse, while one past
  // either side gives nullopt instead of wrapping.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt64(c.in), c.out) << '"' << c.in << '"';
}

TEST(ErrnoText, IsTheCLibrarysText) {
  // The expected strings are the C library's own messages, including its "Unknown error N" form
  // for a number that no errno uses.
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "Permission denied");
  EXPECT_EQ(ErrnoText(123456), "Unknown error 123456");
}

TEST(EqualFoldAscii, FoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Only A–Z fold to a–z, and the texts must have the same length. Folding by ignoring the 0x20
  // bit of any byte would equate "[" with "{" and "@" with "`", which these cases reject.
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"ETAG", "etag", true},
      {"", "", true},
      {"a", "ab", false},
      {"[", "{", false},              // 0x5B and 0x7B differ by 32 but are not letters
      {"@", "`", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(JSONOrTrimmedText, ParsesTheTrimmedTextOrKeepsIt) {
  struct Case {
    std::string in;
    std::string out;  // the value, written compactly
    bool parsed;
  };
  // The input is trimmed with the TrimSpace set, so the U+00A0 and U+3000 around "[1, 2]" go. A
  // rest that parses as JSON is kept as that value; anything else becomes a JSON string of the
  // trimmed text. Empty or all-space input is not parsed and yields "".
  const Case cases[] = {
      {" {\"a\": 1}\n", R"({"a":1})", true},
      {"\xc2\xa0[1, 2]\xe3\x80\x80", "[1,2]", true},
      {"42", "42", true},
      {" \"text\" ", R"("text")", true},
      {"  plain words \n", R"("plain words")", false},
      {"{broken", R"("{broken")", false},
      {" \t\n", R"("")", false},
      {"", R"("")", false},
  };
  for (const Case& c : cases) {
    // The two writers must agree with each other, and ParseTrimmedJSON reports whether the JSON
    // branch was taken.
    EXPECT_EQ(json::Write(JSONOrTrimmedText(c.in)).value(), c.out) << c.in;
    EXPECT_EQ(WriteJSONOrTrimmedText(c.in), c.out) << c.in;
    EXPECT_EQ(ParseTrimmedJSON(c.in).has_value(), c.parsed) << c.in;
  }
}

TEST(WriteAll, WritesEverythingAndReportsTheFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  // More than the pipe holds, so the writes are partial until the reader catches up.
  const std::string data(4 << 20, 'w');
  std::string got;
  // The reader runs on its own thread because the writer blocks once the pipe is full. Its loop
  // ends when read returns 0 after the write end closes.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(WriteAll(writeEnd.get(), data), 0);
  // Closing the write end is what lets the reader see end of file; without it the join would wait
  // forever.
  writeEnd.reset();
  reader.join();
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived";

  // Nobody reads any more: the errno comes back (SIGPIPE ignored for the test).
  ASSERT_EQ(::pipe(fds), 0);
  // The read end closes at once, leaving a pipe with no reader, so the write below fails with
  // EPIPE.
  UniqueFd(fds[0]).reset();
  UniqueFd orphan(fds[1]);
  // With SIGPIPE ignored, the failed write returns an error instead of the signal ending the test
  // process; the old action is restored afterwards.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  EXPECT_EQ(WriteAll(orphan.get(), "x"), EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  // Empty data returns 0 even on an invalid descriptor, while one byte to -1 reports EBADF.
  EXPECT_EQ(WriteAll(-1, ""), 0);
}

}  // namespace
}  // namespace tulvar::utils
