#include "update/EntryRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EntryRulesTest, TwoDotComponents) {
  struct Case {
    std::string path;
    bool twoDots;
  };
  const Case cases[] = {
      {"..", true},
      {"..\\x.dll", true},
      {"../x.dll", true},
      {"a\\..\\b", true},
      {"a/../b", true},
      {"a\\..", true},
      {"a/..", true},
      {"\\..\\x", true},
      // A stray lead byte does not hide the separator after it, in UTF-8 or GBK.
      {"\xC9/..\\x", true},
      {"a\\b.dll", false},
      {"...", false},
      {"..a\\b", false},
      {"a..\\b", false},
      {"a\\.\\b", false},
      {"x..dll", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(update::HasTwoDotComponent(c.path), c.twoDots);
  }
}

TEST(EntryRulesTest, ZipUrlsByCaseSensitiveSubstring) {
  struct Case {
    std::string url;
    bool zip;
  };
  const Case cases[] = {
      {"http://h/a.zip", true},
      {"http://h/a.zip?v=2", true},
      {"http://h.zip.example/a", true},
      {"http://h/get?f=a.k7v", true},
      {"http://h/k7v/a.dll", true},
      {"http://h/a.ZIP", false},
      {"http://h/a.K7V", false},
      {"http://h/azip", false},
      {"http://h/a.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(update::IsZipUrl(c.url), c.zip);
  }
}

}  // namespace
