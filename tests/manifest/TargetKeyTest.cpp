// When two paths name one target: the key every spelling of a path shares, stepped by
// character, and the file system's word where texts differ.
#include "manifest/TargetKey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using platform::CodePage;
using testing_support::TempDir;
using Components = std::vector<std::string>;

TEST(TargetKeyTest, EverySpellingOfAPathHasOneKey) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"sub\\a.txt", "sub/a.txt", true},
      {"Sub\\A.TXT", "sub/a.txt", true},
      {"sub\\\\.\\a.txt", "sub/a.txt", true},
      {"sub.\\a.txt. ", "sub/a.txt", true},
      {"/prog//sub/a.txt", "prog/sub/a.txt", true},
      {"sub\\..\\a.txt", "a.txt", false},  // ".." is never resolved away
      {"sub\\a.txt", "sub\\a.txt2", false},
      {"sub\\a.txt", "sub\\b\\a.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(update::TargetKey(c.a) == update::TargetKey(c.b), c.same);
  }
}

// In GBK a lead byte takes the next one with it: a trail byte 0x5C is no separator, and a trail
// byte in 'A'..'Z' is no letter, so two characters that differ only there stay apart.
TEST(TargetKeyTest, ComponentsAreSteppedByCharacter) {
  struct Case {
    const char* name;
    std::string path;
    CodePage cp;
    Components components;
  };
  const Case cases[] = {
      {"GBK trail byte 0x5C", "\xB1\x5C\\A.dat", CodePage::Gbk, {"\xB1\x5C", "a.dat"}},
      {"GBK trail byte 'A'", "\x81\x41\\X", CodePage::Gbk, {"\x81\x41", "x"}},
      {"GBK trail byte 'a'", "\x81\x61\\X", CodePage::Gbk, {"\x81\x61", "x"}},
      {"the same bytes in UTF-8", "\xC3\x5C\\A", CodePage::Utf8, {"\xC3", "a"}},
      {"a single-byte page", "Dir\\F\xC9.", CodePage::SingleByte, {"dir", "f\xC9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update::ResolvedComponents(c.path, c.cp), c.components);
  }
}

TEST(TargetKeyTest, TheFileSystemConfirmsOneTarget) {
  TempDir dir;
  const std::string file = dir.Write("a.txt", "a");
  const std::string other = dir.Write("b.txt", "b");
  const std::string link = dir.path() + "/link.txt";
  std::filesystem::create_symlink(file, link);
  EXPECT_TRUE(update::IsSameTarget(file, file));
  EXPECT_TRUE(update::IsSameTarget(dir.path() + "\\a.txt", dir.path() + "/a.txt"));
  EXPECT_TRUE(update::IsSameTarget(link, file));
  EXPECT_FALSE(update::IsSameTarget(file, other));
  // Two files that do not exist are one target only when their texts are.
  EXPECT_TRUE(update::IsSameTarget(dir.path() + "/new\\x", dir.path() + "/new/x"));
  EXPECT_FALSE(update::IsSameTarget(dir.path() + "/new/x", dir.path() + "/new/y"));
}

}  // namespace
