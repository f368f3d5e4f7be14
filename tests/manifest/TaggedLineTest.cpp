#include "manifest/TaggedLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "manifest/ManifestIndexLine.h"
#include "manifest/ManifestSignature.h"

namespace {

using update::TaggedLine;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kSig(86, 'A');

// Every signed line, as the publisher writes it but without its line end, and how the
// launcher reads it back.
struct SignedLine {
  const char* name;
  std::string line;
  std::function<TaggedLine(const std::string&)> read;
};

std::vector<SignedLine> SignedLines() {
  return {
      {"signature", "<!-- merovel-signature: release=7 sig=" + kSig + "== -->",
       [](const std::string& text) {
         update::ManifestSignature found;
         return update::ParseManifestSignature(text, found);
       }},
      {"index",
       "<!-- merovel-index: sha256=" + kSha + " size=12 url=http://h.test/index/" + kSha +
           ".txt -->",
       [](const std::string& text) {
         update::IndexReference found;
         return update::ParseIndexReference(text, found);
       }},
      {"expiry", "<!-- merovel-expires: 2031-02-28T23:59:07Z -->",
       [](const std::string& text) {
         std::int64_t found = 0;
         return update::ParseExpiry(text, found);
       }},
  };
}

// Where a line may stand is one rule for all of them: it starts at the text's start or after
// CR or LF and ends at CR, LF or the text's end, as the manifest's lines do.
TEST(TaggedLineTest, EverySignedLineStandsWhereTheManifestsLinesDo) {
  struct Case {
    const char* before;
    const char* after;
    TaggedLine found;
  };
  const Case cases[] = {
      {"<html>\r\n", "\r\n[HTML_END]\r\n", TaggedLine::Ok},
      {"<html>\n", "\n[HTML_END]\n", TaggedLine::Ok},
      {"<html>\r", "\r[HTML_END]\r", TaggedLine::Ok},  // a page written with lone CRs
      {"<html>\r\n", "\r\r\n\n[HTML_END]", TaggedLine::Ok},
      {"", "", TaggedLine::Ok},
      {"<html>\r\n", "", TaggedLine::Ok},
      {"<html>", "\r\n", TaggedLine::Malformed},
      {"<html>\r\n ", "\r\n", TaggedLine::Malformed},
      {"<html>\r\n\t", "\r\n", TaggedLine::Malformed},
      {"<html>\r\n", " \r\n", TaggedLine::Malformed},
      {"<html>\r\n", "-->\r\n", TaggedLine::Malformed},
      {"<html>\r\n", "x", TaggedLine::Malformed},
  };
  for (const SignedLine& signedLine : SignedLines()) {
    for (const Case& c : cases) {
      const std::string text = c.before + signedLine.line + c.after;
      SCOPED_TRACE(std::string(signedLine.name) + ": " + text);
      EXPECT_EQ(signedLine.read(text), c.found);
    }
  }
}

TEST(TaggedLineTest, ATagCountsWhereverItStands) {
  for (const SignedLine& signedLine : SignedLines()) {
    SCOPED_TRACE(signedLine.name);
    const std::string tag = signedLine.line.substr(5, signedLine.line.find(':') - 4);
    EXPECT_EQ(signedLine.read("<html>\r\n[HTML_END]\r\n"), TaggedLine::Absent);
    EXPECT_EQ(signedLine.read(signedLine.line + "\r\n" + signedLine.line + "\r\n"),
              TaggedLine::Duplicated);
    // Inside another line, the file list or a line broken in two, the second tag still counts.
    EXPECT_EQ(signedLine.read(signedLine.line + "\r\n[FILE_LIST_BEGIN]\r\n" + tag + "\r\n"),
              TaggedLine::Duplicated);
    EXPECT_EQ(signedLine.read(signedLine.line + " " + tag + " -->\r\n"), TaggedLine::Duplicated);
    // The tag alone, or in a line cut before its prefix is whole, is no line.
    EXPECT_EQ(signedLine.read(tag + "\r\n"), TaggedLine::Malformed);
    EXPECT_EQ(signedLine.read("<!--" + signedLine.line.substr(5)), TaggedLine::Malformed);
  }
}

// The table is what the publisher and the messages read: its tags must be told apart, each
// must stand in its own prefix (or the finder would never see a line start), and a line it
// writes must read back through it.
TEST(TaggedLineTest, TheOptionalLinesTableIsConsistent) {
  const update::OptionalLineValue samples[] = {
      update::IndexReference{kSha, 12, "https://h.test/i.txt"},
      update::ExpiryMoment{1930089547},
  };
  ASSERT_EQ(update::OptionalSignedLines().size(), std::size(samples));
  std::set<std::string_view> tags{update::kSignatureTag};
  for (const update::OptionalSignedLine& row : update::OptionalSignedLines()) {
    SCOPED_TRACE(std::string(row.form.tag));
    EXPECT_TRUE(tags.insert(row.form.tag).second);
    EXPECT_NE(row.form.prefix.find(row.form.tag), std::string_view::npos);
    EXPECT_EQ(update::FindOptionalSignedLine(row.form.tag), &row);
    const update::OptionalLineValue& sample = samples[&row - update::OptionalSignedLines().data()];
    const std::string line = update::WriteOptionalLine(row, sample);
    EXPECT_TRUE(line.ends_with(" -->\r\n")) << line;
    update::OptionalLineValue back;
    ASSERT_EQ(update::ReadOptionalLine("<html>\r\n" + line, row, back), TaggedLine::Ok);
    EXPECT_EQ(update::WriteOptionalLine(row, back), line);
    EXPECT_STREQ(update::DescribeOptionalLine(TaggedLine::Duplicated, row.form.tag),
                 row.form.several);
  }
  EXPECT_EQ(update::FindOptionalSignedLine(update::kSignatureTag), nullptr);
  EXPECT_STREQ(update::DescribeOptionalLine(TaggedLine::Malformed, update::kExpiryTag),
               "an expiry line not of the form \"<!-- merovel-expires: YYYY-MM-DDTHH:MM:SSZ -->\"");
  EXPECT_STREQ(update::DescribeSignatureParse(TaggedLine::Absent), "no signature line");
}

}  // namespace
