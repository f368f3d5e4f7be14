#include "platform/ManifestCodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The manifest's paths are GBK (code page 936); file names on POSIX are UTF-8. Each row that
// converts is read both ways.
TEST(ManifestCodePageTest, GbkPathsAndUtf8FileNames) {
  struct Case {
    std::string gbk;
    std::string utf8;
  };
  const Case cases[] = {
      {"bin\\a.dll", "bin\\a.dll"},
      {"", ""},
      // 文档\说明.txt
      {"\xCE\xC4\xB5\xB5\\\xCB\xB5\xC3\xF7.txt",
       "\xE6\x96\x87\xE6\xA1\xA3\\\xE8\xAF\xB4\xE6\x98\x8E.txt"},
      // 乗 (0x81 0x5C): the trail byte is a backslash only to a byte-wise search.
      {"\x81\x5C\\\x81\x5C.dll", "\xE4\xB9\x97\\\xE4\xB9\x97.dll"},
      // Code page 936's one-byte euro sign, and Cyrillic of both cases.
      {"\x80.txt", "\xE2\x82\xAC.txt"},
      {"\xA7\xA1\xA7\xD1", "\xD0\x90\xD0\xB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gbk);
    std::string out;
    EXPECT_TRUE(platform::FileNameFromManifest(c.gbk, out));
    EXPECT_EQ(out, c.utf8);
    EXPECT_TRUE(platform::ManifestTextFromFileName(c.utf8, out));
    EXPECT_EQ(out, c.gbk);
  }
}

TEST(ManifestCodePageTest, TextThatDoesNotConvert) {
  // GBK: a lead byte at the end or before a byte that cannot follow it, 0xFF; the UTF-8 bytes
  // of 价格€.txt, which GBK reads as characters until a lead byte meets the dot.
  for (const std::string gbk :
       {"a\xCE", "\xCE.txt", "\xFF", "\xE4\xBB\xB7\xE6\xA0\xBC\xE2\x82\xAC.txt"}) {
    SCOPED_TRACE(gbk);
    std::string out;
    EXPECT_FALSE(platform::FileNameFromManifest(gbk, out));
  }
  // UTF-8: characters GBK has no code for (한, Ä, an emoji), and bytes that are no UTF-8.
  for (const std::string utf8 :
       {"\xED\x95\x9C.txt", "\xC3\x84", "\xF0\x9F\x98\x80", "\xD6\xD0.txt", "a\xE6\x96"}) {
    SCOPED_TRACE(utf8);
    std::string out;
    EXPECT_FALSE(platform::ManifestTextFromFileName(utf8, out));
  }
}

// A long name of non-ASCII characters converts whole, on any thread.
TEST(ManifestCodePageTest, LongNamesOnSeveralThreads) {
  std::string gbk, utf8;
  for (int i = 0; i < 200; ++i) {
    gbk += "\xCE\xC4";
    utf8 += "\xE6\x96\x87";
  }
  std::string fromThread;
  std::thread([&] { platform::FileNameFromManifest(gbk, fromThread); }).join();
  std::string here;
  ASSERT_TRUE(platform::FileNameFromManifest(gbk, here));
  EXPECT_EQ(here, utf8);
  EXPECT_EQ(fromThread, utf8);
}

}  // namespace
