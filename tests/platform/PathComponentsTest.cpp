#include "platform/PathComponents.h"

#include <gtest/gtest.h>

#include <string>

using platform::CodePage;

namespace {

// "兲" in GBK is 0x81 0x5C: its trail byte is a backslash only to a byte-wise search.
const std::string kTrail5C = "\x81\x5C";
constexpr std::size_t npos = std::string::npos;

// Each row is read in GBK and, for contrast, one byte a character, where the trail byte is a
// separator: the two answers differ exactly where a double-byte character hides a backslash.
TEST(PathComponentsTest, LastSeparatorStepsByCharacter) {
  struct Case {
    std::string path;
    std::size_t gbk;
    std::size_t singleByte;
  };
  const Case cases[] = {
      {"C:\\dir\\file.dll", 6, 6},
      {"data/sub\\x", 8, 8},
      {"dir/", 3, 3},
      {"file.dll", npos, npos},
      {"", npos, npos},
      {"C:\\" + kTrail5C, 2, 4},
      {kTrail5C + kTrail5C, npos, 3},
      {"a/" + kTrail5C + "/b", 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::LastSeparator(c.path, CodePage::Gbk), c.gbk);
    EXPECT_EQ(platform::LastSeparator(c.path, CodePage::SingleByte), c.singleByte);
    EXPECT_EQ(platform::LastSeparator(c.path, CodePage::Utf8), c.singleByte);
  }
}

TEST(PathComponentsTest, TwoDotComponentsStepByCharacter) {
  struct Case {
    std::string path;
    bool gbk;
    bool singleByte;
  };
  const Case cases[] = {
      {"..", true, true},
      {"a\\..\\b", true, true},
      {"a/..", true, true},
      {"...", false, false},
      {"a..\\b", false, false},
      {"", false, false},
      // The ".." follows a double-byte character, not a separator.
      {"a" + kTrail5C + "..", false, true},
      {kTrail5C + "..\\x", false, true},
      // A real separator after the character still counts.
      {kTrail5C + "\\..", true, true},
      // A stray lead byte before a separator stands alone and hides nothing.
      {"\x81/..", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::HasTwoDotComponent(c.path, CodePage::Gbk), c.gbk);
    EXPECT_EQ(platform::HasTwoDotComponent(c.path, CodePage::SingleByte), c.singleByte);
  }
}

// The device rule splits components as the code page steps: a trail byte 0x5C ends no
// component in GBK, and a superscript digit is a port number only where the page has one.
TEST(PathComponentsTest, DeviceNameComponentsStepByCharacter) {
  struct Case {
    std::string path;
    bool gbk;
    bool singleByte;
    bool utf8;
  };
  const Case cases[] = {
      {"con.txt", true, true, true},
      {"a\\LPT1", true, true, true},
      {kTrail5C + "CON", false, true, true},
      {kTrail5C + "\\CON", true, true, true},
      // Windows 10 and later take a superscript digit for a port number.
      {"COM\xB9", false, true, false},
      {"COM\xC2\xB2", false, false, true},
      {"lpt\xC2\xB3.txt", false, false, true},
      {"COM\xB9"
       "1",
       false, false, false},
      {"COM\xC2\xB4", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::HasDeviceNameComponent(c.path, CodePage::Gbk), c.gbk);
    EXPECT_EQ(platform::HasDeviceNameComponent(c.path, CodePage::SingleByte), c.singleByte);
    EXPECT_EQ(platform::HasDeviceNameComponent(c.path, CodePage::Utf8), c.utf8);
  }
}

}  // namespace
