#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/PathComponents.h"

using platform::CodePage;

namespace {

// "表" in GBK is 0xB1 0xED and "兲" is 0x81 0x5C: the second one's trail byte is a backslash.
const std::string kTrail5C = "\x81\x5C";
const std::string kPlain = "\xB1\xED";

TEST(CodePageTest, GbkTrailByteIsNeverASeparator) {
  struct Case {
    std::string text;
    std::size_t lastBackslash;
    std::size_t firstBackslash;
  };
  const Case cases[] = {
      {"C:\\" + kTrail5C + "\\", 5, 2},
      {"C:\\" + kTrail5C, 2, 2},
      {kTrail5C + kTrail5C, std::string::npos, std::string::npos},
      {kPlain + "\\" + kTrail5C + "x\\y", 6, 2},
      {"a\\b", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::LastSeparator(c.text, CodePage::Gbk), c.lastBackslash);
    EXPECT_EQ(platform::FindChar(c.text, '\\', 0, CodePage::Gbk), c.firstBackslash);
  }
}

TEST(CodePageTest, GbkReplacementsStepByCharacter) {
  // Only the real separators change; the trail bytes of the double-byte characters stay.
  const std::string path = "C:/" + kTrail5C + "//" + kTrail5C + "\\\\x";
  const std::string slashes = platform::ReplaceChar(path, '/', '\\', CodePage::Gbk);
  EXPECT_EQ(slashes, "C:\\" + kTrail5C + "\\\\" + kTrail5C + "\\\\x");
  EXPECT_EQ(platform::ReplaceSubstring(slashes, "\\\\", "\\", CodePage::Gbk),
            "C:\\" + kTrail5C + "\\" + kTrail5C + "\\x");
  // A trail 0x5C followed by a real backslash is not a pair.
  EXPECT_EQ(platform::FindSubstring(kTrail5C + "\\a", "\\\\", 0, CodePage::Gbk), std::string::npos);
  EXPECT_EQ(platform::ReplaceChar(kTrail5C, '\\', '/', CodePage::Gbk), kTrail5C);
}

TEST(CodePageTest, StartInsideACharacterDoesNotMisalign) {
  const std::string text = kTrail5C + "\\";
  EXPECT_EQ(platform::FindChar(text, '\\', 1, CodePage::Gbk), 2u);
}

TEST(CodePageTest, Utf8LengthsAndTruncatedSequences) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4";
  struct Case {
    std::size_t pos;
    std::size_t length;
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{3, 3}, Case{6, 4}, Case{10, 1}}) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(platform::CharLength(text, c.pos, CodePage::Utf8), c.length);
  }
  // A lead byte followed by an ASCII byte is a malformed sequence of one byte: the ASCII byte
  // after it is a character of its own, so a separator there is still found.
  const std::string stray = "\xC9/\xE4\\\xF0\x9F/";
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{4, 2}}) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(platform::CharLength(stray, c.pos, CodePage::Utf8), c.length);
  }
  EXPECT_EQ(platform::FindChar(stray, '/', 0, CodePage::Utf8), 1u);
  EXPECT_EQ(platform::LastSeparator(stray, CodePage::Utf8), 6u);
  // In GBK a trail byte is 0x40 or above (0x5C included): a lead byte before '/' stands alone.
  EXPECT_EQ(platform::CharLength("\xC9/", 0, CodePage::Gbk), 1u);
  EXPECT_EQ(platform::CharLength("\xC9\\", 0, CodePage::Gbk), 2u);
  EXPECT_EQ(platform::FindChar("\xC9/..", '/', 0, CodePage::Gbk), 1u);
}

}  // namespace
