/*
 * Covers two optional lines of a manifest, one that refers to an index by digest, size and address
 * and one that gives an expiry time. The tests write a line, place it in a small manifest through
 * the Manifest helper and read it back, so writer and parser are held to the same text. Reading
 * has four outcomes: the line is fine, absent, duplicated or malformed, and the later tests take
 * the last three in turn. Both lines stand beside the signature line, whose own parsing must not
 * be disturbed by them.
 */
#include "manifest/ManifestIndexLine.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/ManifestSignature.h"

namespace {

using update::IndexReference;
using update::OptionalLine;

// 64 lowercase hex digits. It has to stay above kIndexLine, which is built from it: objects in one
// source file are initialised in the order they are defined.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Held without a line end, because the writer appends CR LF while the reading tests append CR LF
// or a bare LF.
const std::string kIndexLine = "<!-- merovel-index: sha256=" + kSha +
                               " size=1234 url=http://h.test/base/index/" + kSha + ".txt -->";
const std::string kExpiryLine = "<!-- merovel-expires: 2031-02-28T23:59:07Z -->";

// A manifest as the publisher writes it: the page part, both lines just before the
// signature line, the file list.
std::string Manifest(const std::string& lines) {
  // The signature line has an empty sig= value here, which is enough for the index and expiry
  // parsers and makes the signature parser answer Malformed.
  return "<html>\r\n<body>\r\n" + lines + "<!-- merovel-signature: release=3 sig= -->\r\n" +
         "[FILE_LIST_BEGIN]\r\na.txt\t0\t00000000000000000000000000000000\t\r\n[FILE_LIST_END]\r\n";
}

TEST(ManifestIndexLineTest, WritesAndReadsBothLines) {
  const IndexReference reference{kSha, 1234, "http://h.test/base/index/" + kSha + ".txt"};
  EXPECT_EQ(update::IndexReferenceLine(reference), kIndexLine + "\r\n");
  const std::int64_t expiry = 1930089547;  // 2031-02-28T23:59:07Z
  EXPECT_EQ(update::ExpiryLine(expiry), kExpiryLine + "\r\n");

  // Both line ends must read back to the same values, though the writer gives CR LF.
  for (const char* end : {"\r\n", "\n"}) {
    const std::string text = Manifest(kIndexLine + end + kExpiryLine + end);
    IndexReference found;
    ASSERT_EQ(update::ParseIndexReference(text, found), OptionalLine::Ok);
    EXPECT_EQ(found.sha256, reference.sha256);
    EXPECT_EQ(found.size, reference.size);
    EXPECT_EQ(found.url, reference.url);
    std::int64_t seconds = 0;
    ASSERT_EQ(update::ParseExpiry(text, seconds), OptionalLine::Ok);
    EXPECT_EQ(seconds, expiry);
  }

  // The signature line still reads as before beside them.
  update::ManifestSignature signature;
  // Malformed, and not Absent or Duplicated, shows that the signature line was found once and that
  // the index line beside it was not counted as a second one.
  EXPECT_EQ(update::ParseManifestSignature(Manifest(kIndexLine + "\r\n"), signature),
            update::SignatureParse::Malformed);  // its value is empty, nothing else wrong
  // Filling in the empty value is what turns the result to Ok. A zeroed signature will do, since
  // parsing looks at the form of the line and does not verify it.
  std::string text = Manifest(kIndexLine + "\r\n" + kExpiryLine + "\r\n");
  ASSERT_TRUE(update::InsertSignatureValue(text, update::ed25519::Signature{}));
  EXPECT_EQ(update::ParseManifestSignature(text, signature), update::SignatureParse::Ok);
}

TEST(ManifestIndexLineTest, ExpiryCoversTheCalendar) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // The rows sit on the edges of the calendar: 2000 is a leap year because 400 divides it, while
  // 2100 is not, so one second after 4107542399 is already the first of March. The last row is the
  // final second that a four-digit year can express.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string line = update::ExpiryLine(c.seconds);
    EXPECT_EQ(line, std::string("<!-- merovel-expires: ") + c.text + " -->\r\n");
    // Starts at -1 because 0 is a real result, the first row's.
    std::int64_t back = -1;
    ASSERT_EQ(update::ParseExpiry(Manifest(line), back), OptionalLine::Ok);
    EXPECT_EQ(back, c.seconds);
  }
  // Every day of four years (one of them leap) round-trips.
  for (std::int64_t day = 10957; day < 10957 + 4 * 366; ++day) {
    std::int64_t back = -1;
    // Day 10957 is 2000-01-01, and 3661 seconds make the time 01:01:01, so hour, minute and second
    // are all nonzero and a mix-up with an empty field would show. The 4 * 366 days run three days
    // into 2004.
    const std::int64_t seconds = day * 86400 + 3661;
    ASSERT_EQ(update::ParseExpiry(Manifest(update::ExpiryLine(seconds)), back), OptionalLine::Ok);
    ASSERT_EQ(back, seconds);
  }
}

TEST(ManifestIndexLineTest, AbsentWhenNoTagAndDuplicatedWhenTwo) {
  IndexReference found;
  std::int64_t seconds = 0;
  // No line at all is an answer of its own, so a caller can tell a manifest without the line from
  // one whose line is broken.
  EXPECT_EQ(update::ParseIndexReference(Manifest(""), found), OptionalLine::Absent);
  EXPECT_EQ(update::ParseExpiry(Manifest(""), seconds), OptionalLine::Absent);
  // A second tag anywhere, even a malformed one or inside the file list, makes the line
  // unusable: which of the two was meant cannot be told.
  const std::string doubledIndex[] = {
      Manifest(kIndexLine + "\r\n" + kIndexLine + "\r\n"),
      Manifest(kIndexLine + "\r\n<!-- merovel-index: -->\r\n"),
      Manifest(kIndexLine + "\r\n") + "merovel-index:\r\n",
  };
  // The third text has the bare tag after the file list, outside any comment frame, and it still
  // counts as a second one.
  for (const std::string& text : doubledIndex) {
    EXPECT_EQ(update::ParseIndexReference(text, found), OptionalLine::Duplicated) << text;
  }
  EXPECT_EQ(update::ParseExpiry(Manifest(kExpiryLine + "\r\n" + kExpiryLine + "\r\n"), seconds),
            OptionalLine::Duplicated);
  // The second line's value would not parse, yet the answer is Duplicated: the number of tags
  // outranks their form.
  EXPECT_EQ(update::ParseExpiry(Manifest(kExpiryLine + "\n<!-- merovel-expires: x -->\n"), seconds),
            OptionalLine::Duplicated);
}

TEST(ManifestIndexLineTest, RefusesMalformedIndexLines) {
  const std::string url = " url=http://h.test/i.txt -->";
  // Each text departs from the good form in one respect. The size has a single spelling, without
  // sign or leading zero, and lies between 1 and 16 * 1024 * 1024 = 16777216; the twenty nines
  // also exceed what 64 bits hold. The fields must come in the fixed order with nothing after the
  // address.
  const std::string bad[] = {
      " " + kIndexLine,  // not at a line's start
      kIndexLine + " ",  // text after it
      "<!--  merovel-index: sha256=" + kSha + " size=1" + url,
      "<!-- merovel-index: sha256=" + kSha + " size=1 url=http://h.test/i.txt-->",
      "<!-- merovel-index: sha256=" + kSha.substr(1) + " size=1" + url,        // 63 digits
      "<!-- merovel-index: sha256=" + kSha + "0 size=1" + url,                 // 65 digits
      "<!-- merovel-index: sha256=" + std::string(64, 'A') + " size=1" + url,  // uppercase
      "<!-- merovel-index: sha256=" + kSha + " size=0" + url,
      "<!-- merovel-index: sha256=" + kSha + " size=01" + url,
      "<!-- merovel-index: sha256=" + kSha + " size=" + url,
      "<!-- merovel-index: sha256=" + kSha + " size=-1" + url,
      "<!-- merovel-index: sha256=" + kSha + " size=16777217" + url,  // above 16 MiB
      "<!-- merovel-index: sha256=" + kSha + " size=99999999999999999999" + url,
      "<!-- merovel-index: sha256=" + kSha + " url=http://h.test/i.txt size=1 -->",
      "<!-- merovel-index: sha256=" + kSha + " size=1 url= -->",
      "<!-- merovel-index: sha256=" + kSha + " size=1 url=/base/i.txt -->",
      "<!-- merovel-index: sha256=" + kSha + " size=1 url=ftp://h.test/i.txt -->",
      "<!-- merovel-index: sha256=" + kSha + " size=1 url=http:// -->",
      "<!-- merovel-index: sha256=" + kSha + " size=1 url=http://h.test/a b.txt -->",
      "<!-- merovel-index: sha256=" + kSha + " size=1 url=http://h.test/\xc4\xe3.txt -->",
      "<!-- merovel-index: sha256=" + kSha + " size=1 url=http://h.test/i.txt extra=1 -->",
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    IndexReference found;
    EXPECT_EQ(update::ParseIndexReference(Manifest(line + "\r\n"), found), OptionalLine::Malformed);
  }
  // The counterpart to the refusals above: the largest size allowed, an https address and a bare
  // LF are all taken.
  IndexReference found;
  EXPECT_EQ(update::ParseIndexReference("<!-- merovel-index: sha256=" + kSha +
                                            " size=16777216 url=https://h/i -->\n",
                                        found),
            OptionalLine::Ok);
  EXPECT_EQ(found.size, 16777216u);
}

TEST(ManifestIndexLineTest, RefusesMalformedExpiryLines) {
  // Day, month and time are checked against their true ranges, so 29 February 2031 and 31 April
  // fail although the digits are well placed. A leap second of 60, a time before 1970 and an
  // offset in place of Z are refused as well.
  const char* bad[] = {
      "2031-02-29T00:00:00Z",  // not a leap year
      "2031-13-01T00:00:00Z", "2031-00-01T00:00:00Z", "2031-04-31T00:00:00Z",
      "2031-01-00T00:00:00Z", "2031-01-01T24:00:00Z", "2031-01-01T00:60:00Z",
      "2031-01-01T00:00:60Z", "1969-12-31T23:59:59Z", "2031-01-01 00:00:00Z",
      "2031-01-01T00:00:00",  "2031-1-01T00:00:00Z",  "2031-01-01T00:00:00+00:00",
      "+031-01-01T00:00:00Z", "2031-01-01T00:00:0aZ", "",
  };
  for (const char* value : bad) {
    SCOPED_TRACE(value);
    std::int64_t seconds = 0;
    EXPECT_EQ(update::ParseExpiry(
                  Manifest(std::string("<!-- merovel-expires: ") + value + " -->\r\n"), seconds),
              OptionalLine::Malformed);
  }
  // Text before the line, or a missing blank after the colon, still leaves a tag to be found, so
  // the answer is Malformed and not Absent.
  std::int64_t seconds = 0;
  EXPECT_EQ(update::ParseExpiry(Manifest("x" + kExpiryLine + "\r\n"), seconds),
            OptionalLine::Malformed);
  EXPECT_EQ(update::ParseExpiry(Manifest("<!-- merovel-expires:2031-02-28T23:59:07Z -->\r\n"),
                                seconds),
            OptionalLine::Malformed);
}

}  // namespace
