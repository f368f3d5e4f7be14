/*
 * Exercises the split of one file list line at white space into digest, path and address. One
 * table drives it: each row names a line, the expected result and what the caller's entry holds
 * afterwards. The loop hands over an entry prefilled with "old", so a success shows as three new
 * fields and a refusal as three untouched ones.
 */
#include "manifest/FileListEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using update::EntrySplit;
using update::FileListEntry;
using update::SplitEntryLine;

const std::string kDigest = "0123456789abcdef0123456789abcdef";

TEST(FileListEntryTest, SplitTakesThreeTokensOrLeavesTheEntryAlone) {
  struct Case {
    const char* name;
    std::string line;
    EntrySplit result;
    std::string digest, path, url;  // the entry afterwards
  };
  const std::string url = "http://127.0.0.1/f.zip";
  // The longest tokens taken are 51 bytes for the digest and 255 each for path and address. The
  // last rows go one byte past each limit in turn and expect the result that names that field.
  const std::string full255 = std::string(255, 'p');
  const std::string urlOf255 = "http://" + std::string(248, 'u');
  const Case cases[] = {
      {"plain", kDigest + " qtpdmain.exe " + url, EntrySplit::Ok, kDigest, "qtpdmain.exe", url},
      {"any white space, leading and trailing",
       "\t \v" + kDigest + "\f\t data\\a.dat  \t" + url + "  ", EntrySplit::Ok, kDigest,
       "data\\a.dat", url},
      {"tokens after the third are ignored",
       kDigest + " p " + url + " extra " + std::string(400, 'x'), EntrySplit::Ok, kDigest, "p",
       url},
      {"GBK bytes are not white space", kDigest + " \xb8\xfc\\\xd0\xc2.txt " + url, EntrySplit::Ok,
       kDigest, "\xb8\xfc\\\xd0\xc2.txt", url},
      {"fields at their capacities", std::string(51, 'd') + " " + full255 + " " + urlOf255,
       EntrySplit::Ok, std::string(51, 'd'), full255, urlOf255},
      {"two tokens", kDigest + " qtpdmain.exe", EntrySplit::TooFewTokens, "old", "old", "old"},
      {"one token", "[FILE_LIST_END] ", EntrySplit::TooFewTokens, "old", "old", "old"},
      {"white space only", " \t ", EntrySplit::TooFewTokens, "old", "old", "old"},
      {"empty", "", EntrySplit::TooFewTokens, "old", "old", "old"},
      {"digest one too long", std::string(52, 'd') + " p " + url, EntrySplit::DigestTooLong, "old",
       "old", "old"},
      {"path one too long", kDigest + " " + full255 + "p " + url, EntrySplit::PathTooLong, "old",
       "old", "old"},
      {"address one too long", kDigest + " p " + urlOf255 + "u", EntrySplit::UrlTooLong, "old",
       "old", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh entry for each row keeps one row's fields from passing for the next one's result.
    FileListEntry entry{"old", "old", "old"};
    EXPECT_EQ(SplitEntryLine(c.line, entry), c.result);
    EXPECT_EQ(entry.ExpectedDigest, c.digest);
    EXPECT_EQ(entry.LocalPath, c.path);
    EXPECT_EQ(entry.Url, c.url);
  }
}

}  // namespace
