#include "manifest/EntryRules.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/InstallationNames.h"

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

// Windows opens these names as devices wherever they stand: the rule must see each spelling.
TEST(EntryRulesTest, DeviceNameComponents) {
  struct Case {
    std::string path;
    bool device;
  };
  const Case cases[] = {
      {"CON", true},
      {"con", true},
      {"Prn", true},
      {"AUX", true},
      {"nul", true},
      {"COM1", true},
      {"com0", true},
      {"COM9", true},
      {"LPT1", true},
      {"lpt0", true},
      {"CONIN$", true},
      {"conout$", true},
      // An extension, trailing dots and blanks, blanks before the dot, a stream name.
      {"con.txt", true},
      {"AUX.merovel-new", true},
      {"nul.tar.gz", true},
      {"COM1.", true},
      {"LPT1. .", true},
      {"con ", true},
      {"con .txt", true},
      {"aux:stream", true},
      // In any component, with either separator.
      {"bin\\aux\\x.dll", true},
      {"bin/nul", true},
      {"data\\com3.log", true},
      {"a/b\\CON.txt", true},
      // Close to a device, but a name of its own.
      {"console", false},
      {"CONx", false},
      {"COM", false},
      {"COM10", false},
      {"LPT", false},
      {"COMA", false},
      {"auxiliary.txt", false},
      {"nul_", false},
      {" con", false},
      {"x.con", false},
      {"a.aux\b", false},
      {"CONIN", false},
      {"CONOUT", false},
      {"conin$x", false},
      {"", false},
      {"\xE4\xB8\xAD"
       "CON",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(update::HasDeviceNameComponent(c.path), c.device);
  }
}

// A ':' names a drive ("C:x", "C:\\x") or a stream ("a:s", "a::$DATA") on Windows, in any
// component; a stray or lead byte before it never hides it.
TEST(EntryRulesTest, ColonsAnywhere) {
  struct Case {
    std::string path;
    bool colon;
  };
  const Case cases[] = {
      {"C:foo.txt", true},    {"C:\\x.txt", true},   {"a.txt:stream", true},
      {"a.txt::$DATA", true}, {"bin\\x:y\\z", true}, {":", true},
      {"bin/a.txt:", true},   {"\xB1\x5C:x", true},  {"a.txt", false},
      {"\xB1\x5C\\x", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(update::HasColon(c.path), c.colon);
  }
}

// A staged name is its target's with a suffix: it names a device only where the target does,
// so no target the rule lets through is staged under a device's name.
TEST(EntryRulesTest, StagedNamesOfAllowedTargetsAreNoDevices) {
  for (const std::string target :
       {"x", "con_x", "COMA", "a.b", "bin\\lpt", "COM", "x.", "cons ole", "auxx.txt"}) {
    SCOPED_TRACE(target);
    ASSERT_FALSE(update::HasDeviceNameComponent(target));
    EXPECT_FALSE(update::HasDeviceNameComponent(target + update::names::kStagedSuffix));
  }
}

TEST(EntryRulesTest, ZipUrlsByCaseSensitiveSubstring) {
  struct Case {
    std::string url;
    bool zip;
  };
  const Case cases[] = {
      {"http://h/a.zip", true},         {"http://h/a.zip?v=2", true},
      {"http://h.zip.example/a", true}, {"http://h/get?f=a.k7v", true},
      {"http://h/k7v/a.dll", true},     {"http://h/a.ZIP", false},
      {"http://h/a.K7V", false},        {"http://h/azip", false},
      {"http://h/a.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(update::IsZipUrl(c.url), c.zip);
  }
}

}  // namespace
