#include "manifest/ReleaseIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using update::IndexEntry;
using update::IndexPatch;
using update::ReleaseIndex;

const std::string kMd5A(32, 'a');
const std::string kMd5B = "0123456789abcdef0123456789abcdef";
const std::string kShaA(64, 'a');
const std::string kShaB = std::string(32, '0') + std::string(32, 'f');

ReleaseIndex SampleIndex() {
  ReleaseIndex index;
  index.release = 42;
  // "数据\ab 100%.dat" in GBK: bytes above 0x7E, a backslash, a space and a percent sign.
  IndexEntry gbk{kMd5A, 0, kShaA, "\xca\xfd\xbe\xdd\\ab 100%.dat", {}};
  IndexEntry plain{kMd5B, 1234567890123ULL, kShaB, "bin/merovel.exe", {}};
  plain.patches.push_back({kMd5A, 17, kShaA, "http://example.test/base/patches/" + kShaA + ".zst"});
  plain.patches.push_back({kMd5B, 1, kShaB, "https://example.test/p"});
  index.entries = {gbk, plain, IndexEntry{kMd5A, 5, kShaB, "bin/merovel.exe", {}}};
  return index;
}

const std::string kSampleText =
    "merovel-index 1\n"
    "release 42\n"
    "entry " +
    kMd5A + " 0 " + kShaA +
    " %CA%FD%BE%DD\\ab%20100%25.dat\n"
    "entry " +
    kMd5B + " 1234567890123 " + kShaB +
    " bin/merovel.exe\n"
    "patch " +
    kMd5A + " 17 " + kShaA + " http://example.test/base/patches/" + kShaA +
    ".zst\n"
    "patch " +
    kMd5B + " 1 " + kShaB +
    " https://example.test/p\n"
    "entry " +
    kMd5A + " 5 " + kShaB + " bin/merovel.exe\n";

TEST(ReleaseIndexTest, EncodesAndReadsBackEveryField) {
  const ReleaseIndex index = SampleIndex();
  const std::string text = update::EncodeReleaseIndex(index);
  EXPECT_EQ(text, kSampleText);

  ReleaseIndex back;
  std::string reason;
  ASSERT_TRUE(update::ParseReleaseIndex(text, back, reason)) << reason;
  EXPECT_EQ(back.release, 42u);
  ASSERT_EQ(back.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const IndexEntry& got = back.entries[i];
    const IndexEntry& want = index.entries[i];
    EXPECT_EQ(got.md5, want.md5);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.sha256, want.sha256);
    EXPECT_EQ(got.path, want.path);
    ASSERT_EQ(got.patches.size(), want.patches.size());
    for (std::size_t j = 0; j < got.patches.size(); ++j) {
      EXPECT_EQ(got.patches[j].fromMd5, want.patches[j].fromMd5);
      EXPECT_EQ(got.patches[j].size, want.patches[j].size);
      EXPECT_EQ(got.patches[j].sha256, want.patches[j].sha256);
      EXPECT_EQ(got.patches[j].url, want.patches[j].url);
    }
  }
  EXPECT_EQ(update::EncodeReleaseIndex(back), text);

  ReleaseIndex empty;
  empty.release = 1;
  ASSERT_TRUE(update::ParseReleaseIndex(update::EncodeReleaseIndex(empty), back, reason));
  EXPECT_TRUE(back.entries.empty());
}

// An entry is found by its path bytes and its MD5 together: the same path with another digest
// is another entry (or none).
TEST(ReleaseIndexTest, FindsAnEntryByPathAndDigest) {
  const ReleaseIndex index = SampleIndex();
  EXPECT_EQ(index.Find("bin/merovel.exe", kMd5B), &index.entries[1]);
  EXPECT_EQ(index.Find("bin/merovel.exe", kMd5A), &index.entries[2]);
  EXPECT_EQ(index.Find("\xca\xfd\xbe\xdd\\ab 100%.dat", kMd5A), &index.entries[0]);
  EXPECT_EQ(index.Find("\xca\xfd\xbe\xdd\\ab 100%.dat", kMd5B), nullptr);
  EXPECT_EQ(index.Find("BIN/merovel.exe", kMd5B), nullptr);
  EXPECT_EQ(index.Find("bin/merovel.exe", ""), nullptr);
}

TEST(ReleaseIndexTest, PercentEncodingHasOneSpellingPerPath) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string text = update::PercentEncodePath(every);
  std::string back;
  ASSERT_TRUE(update::PercentDecodePath(text, back));
  EXPECT_EQ(back, every);
  for (const char c : text) EXPECT_TRUE(c > 0x20 && c < 0x7f) << int(c);

  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  const Case cases[] = {
      {"a%25b", true, "a%b"},  {"%C4%E3", true, "\xc4\xe3"},
      {"%c4%e3", false, ""},  // lowercase hex
      {"%41", false, ""},     // 'A' needs no escape
      {"a b", false, ""},     // a bare space
      {"\xc4\xe3", false, ""}, {"%", false, ""},
      {"%4", false, ""},       {"ab%2", false, ""},
      {"%GG", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(update::PercentDecodePath(c.text, back), c.ok);
    if (c.ok) {
      EXPECT_EQ(back, c.bytes);
    }
  }
}

// Every line out of form makes the whole index unusable, and the reason names the line.
TEST(ReleaseIndexTest, RefusesEveryMalformedIndex) {
  const std::string head = "merovel-index 1\nrelease 7\n";
  const std::string entry = "entry " + kMd5A + " 10 " + kShaA + " a.txt\n";
  const std::string patch = "patch " + kMd5B + " 3 " + kShaB + " http://h/p\n";
  std::string ninePatches = entry;
  for (int i = 0; i < 9; ++i) {
    std::string from = kMd5B;
    from[0] = static_cast<char>('0' + i);
    ninePatches += "patch " + from + " 3 " + kShaB + " http://h/p\n";
  }
  struct Case {
    std::string text;
    const char* reasonPart;
  };
  const Case cases[] = {
      {"", "line feed"},
      {"merovel-index 1\nrelease 7", "line feed"},
      {"merovel-index 1\n", "no release line"},
      {"merovel-index 2\nrelease 7\n", "line 1"},
      {"merovel-index 1\r\nrelease 7\n", "line 1"},
      {" merovel-index 1\nrelease 7\n", "line 1"},
      {"merovel-index 1\nrelease 0\n", "line 2"},
      {"merovel-index 1\nrelease 07\n", "line 2"},
      {"merovel-index 1\nrelease -7\n", "line 2"},
      {"merovel-index 1\nrelease 1000000000000\n", "line 2"},
      {"merovel-index 1\nrelease\n", "line 2"},
      {"merovel-index 1\n" + entry, "line 2"},
      {head + "release 7\n", "line 3"},
      {head + "\n", "line 3"},
      {head + entry + "\n", "line 4"},
      {head + patch, "line 3: a patch before any entry"},
      {head + "entry " + kMd5A + " 10 " + kShaA + " a.txt \n", "line 3"},
      {head + "entry " + kMd5A + "  10 " + kShaA + " a.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 10 " + kShaA + "\n", "line 3"},
      {head + "entry " + kMd5A + " 10 " + kShaA + " a.txt x\n", "line 3"},
      {head + "entry " + kMd5A.substr(1) + " 10 " + kShaA + " a.txt\n", "line 3"},
      {head + "entry " + std::string(32, 'A') + " 10 " + kShaA + " a.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 010 " + kShaA + " a.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 18446744073709551616 " + kShaA + " a.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 1e3 " + kShaA + " a.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 10 " + kShaA + "a a.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 10 " + std::string(64, 'g') + " a.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 10 " + kShaA + " a%zz.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 10 " + kShaA + " \xc4\xe3.txt\n", "line 3"},
      {head + "entry " + kMd5A + " 10 " + kShaA + " a.txt\r\n", "line 3"},
      {head + "Entry " + kMd5A + " 10 " + kShaA + " a.txt\n", "line 3"},
      {head + entry + "patch " + kMd5B + " 0 " + kShaB + " http://h/p\n", "line 4"},
      {head + entry + "patch " + kMd5B + " 3 " + kShaB + " ftp://h/p\n", "line 4"},
      {head + entry + "patch " + kMd5B + " 3 " + kShaB + " http://\n", "line 4"},
      {head + entry + "patch " + kMd5B + " 3 " + kShaB + " /patches/x.zst\n", "line 4"},
      {head + entry + "patch " + kMd5B + " 3 " + kShaB + "\n", "line 4"},
      {head + entry + patch + patch, "line 5: a second patch from the same MD5"},
      {head + ninePatches, "line 12: more than 8 patches"},
      {head + entry + std::string("\x7f\n"), "line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    update::ReleaseIndex index;
    std::string reason;
    EXPECT_FALSE(update::ParseReleaseIndex(c.text, index, reason));
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
  }

  // The boundaries themselves are taken: eight patches, and an index of exactly 16 MiB.
  update::ReleaseIndex index;
  std::string reason;
  std::string eight = head + ninePatches;
  eight.erase(eight.rfind("patch "));
  ASSERT_TRUE(update::ParseReleaseIndex(eight, index, reason)) << reason;
  EXPECT_EQ(index.entries.at(0).patches.size(), 8u);

  std::string large = head;
  while (large.size() + entry.size() + 200 <= update::kMaxReleaseIndexSize) large += entry;
  large += "entry " + kMd5A + " 10 " + kShaA + " " +
           std::string(update::kMaxReleaseIndexSize - large.size() - 108, 'x') + "\n";
  ASSERT_EQ(large.size(), update::kMaxReleaseIndexSize);
  EXPECT_TRUE(update::ParseReleaseIndex(large, index, reason)) << reason;
  large.insert(large.size() - 1, "x");
  EXPECT_FALSE(update::ParseReleaseIndex(large, index, reason));
  EXPECT_NE(reason.find("larger than"), std::string::npos) << reason;
}

}  // namespace
