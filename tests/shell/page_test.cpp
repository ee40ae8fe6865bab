// The page's policy as both shells send it: the document's own meta tag, or the strict
// default when the document names none.
#include "shell/page.h"

#include <gtest/gtest.h>

#include <string>

namespace tulvar::shell {
namespace {

TEST(PagePolicyTest, TakesTheDocumentsOwnTagOrTheDefault) {
  const std::string def(kDefaultPagePolicy);
  struct Case {
    const char* name;
    const char* html;
    std::string policy;
  };
  const Case cases[] = {
      {"the tag's content", R"(<head><meta http-equiv="Content-Security-Policy" content="default-src 'self'"></head>)",
       "default-src 'self'"},
      {"no document", "", def},
      {"a document without a policy", "<html><head><title>x</title></head></html>", def},
      // A tag without content must not lend the policy of a later element.
      {"tag without content", R"(<meta http-equiv="Content-Security-Policy"><meta name="x" content="script-src *">)",
       def},
      {"content never closed", R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self')", def},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PagePolicy(c.html), c.policy) << c.name;
  }
}

}  // namespace
}  // namespace tulvar::shell
