/*
 * Runs ZipReader over real and hand-built archives and checks what it delivers, where it fails and
 * with which cause. ReadFirstEntry is the common path: it opens, reads and closes an archive's
 * first entry and turns the result or the CZipException into an Outcome that the table-driven
 * tests compare. Archives that must be valid in another tool's eyes come from shell commands run
 * by the ToolArchiveTest fixture, while those with one wrong field come from a patched
 * ByteArchive. The remaining tests call the reader directly, because they depend on the order of
 * calls: reading outside an open entry, reopening, closing twice.
 */
#include "zip/ZipReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "ScopedTimeZone.h"
#include "ZipTestArchives.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "zip/CZipException.h"

namespace {

using testing_support::TempDir;
using zip::CZipException;
using zip::ZipReader;
using zip_test::ByteArchive;
using zip_test::PythonZip;
using zip_test::Quote;
using zip_test::Shell;
namespace local = zip_test::local;
namespace central = zip_test::central;
namespace endrecord = zip_test::endrecord;

// What a reader made of an archive's first entry, run the way the extraction runs it.
struct Outcome {
  std::string failedAt;  // "open", "open entry", "read", "close" or "" when all went well
  int cause = 0;         // the CZipException's cause; 0 when none was thrown
  std::string fileName;
  // Starts as true, so the false that tests expect can only have come from a caught exception.
  bool originFlag = true;
  std::string content;  // every byte delivered before any failure
};

// Keeps the name of the step in progress in `stage`; a CZipException leaves it at the step that
// threw, and only a run through CloseArchive clears it. Other exception types are not caught here.
// `chunk` must be at least 1: a read of 0 bytes returns 0, which is not less than 0, so the loop
// would not end.
Outcome ReadFirstEntry(const std::string& path, unsigned chunk = 10240) {
  Outcome outcome;
  std::string stage = "open";
  try {
    ZipReader reader(path);
    stage = "open entry";
    reader.OpenEntry();
    stage = "read";
    std::vector<char> buffer(chunk);
    for (;;) {
      const unsigned got = reader.ReadEntry(buffer.data(), chunk);
      // Appended before the end test, so the last short chunk is kept, as is everything delivered
      // before a later read throws.
      outcome.content.append(buffer.data(), got);
      // A short read marks the end. When the size is an exact multiple of `chunk`, the end shows
      // as one more read that returns 0.
      if (got < chunk) break;
    }
    // Once the entry has ended every read delivers nothing.
    EXPECT_EQ(reader.ReadEntry(buffer.data(), chunk), 0u);
    stage = "close";
    reader.CloseArchive();
    stage = "";
  } catch (const CZipException& e) {
    outcome.cause = e.cause();
    outcome.fileName = e.fileName();
    outcome.originFlag = e.originFlag();
  }
  outcome.failedAt = stage;
  return outcome;
}

// Asks twice: first for the length, then for the name into a buffer of that length plus one for
// the terminator. The extra byte also keeps the buffer from being empty when the name is. The
// result is cut to nameLength, so the terminator is not part of it.
std::string NameOf(ZipReader& reader) {
  zip::ZipEntryInfo info;
  reader.GetEntryInfo(&info, nullptr, 0);
  std::vector<char> name(info.nameLength + 1);
  reader.GetEntryInfo(nullptr, name.data(), static_cast<unsigned>(name.size()));
  return std::string(name.data(), info.nameLength);
}

// Sources for the tool-made archives, in a folder of their own.
class ToolArchiveTest : public ::testing::Test {
 protected:
  // Writes the inputs into src/, while archives go one level up, so an archive cannot become its
  // own input. The same contents stay in text_ and noise_ for comparison with what the reader
  // delivers.
  void SetUp() override {
    text_ = zip_test::SampleText(70000);  // deflates to more than one 16 KiB input block
    noise_ = zip_test::RandomBytes(40000, 7);
    dir_.Write("src/text.txt", text_);
    dir_.Write("src/noise.bin", noise_);
    dir_.Write("src/empty.dat", "");
    dir_.Write("src/stub.bin", std::string(1000, 'M'));
  }

  // Runs `command` in the source folder; `$A` in it is the archive's path, which it returns.
  std::string Make(const std::string& name, const std::string& command) {
    const std::string archive = dir_ / name;
    std::string expanded = command;
    // Each search starts again at the front, so the archive's path must not itself contain `$A`.
    // The path is put in quoted, which is why commands write `$A` without quotes.
    for (std::size_t at; (at = expanded.find("$A")) != std::string::npos;) {
      expanded.replace(at, 2, Quote(archive));
    }
    // An EXPECT, not an ASSERT, because ASSERT macros return without a value and this function
    // returns a string. The command is printed on failure.
    EXPECT_EQ(Shell("cd " + Quote(dir_ / "src") + " && " + expanded), 0) << expanded;
    return archive;
  }

  TempDir dir_;
  std::string text_;
  std::string noise_;
};

// Each row gives the command and what the central record must say about the first entry. The
// expected method depends on the tool: for the empty file zipfile records 8 and zip records 0.
// Rows with several entries check that the first one in the archive is used, not the last or the
// largest.
TEST_F(ToolArchiveTest, FirstEntryReadsWhole_AtEveryChunkSize) {
  struct Case {
    const char* what;
    std::string command;
    std::string name;
    const std::string* content;
    std::uint32_t method;
    bool descriptor;
  };
  const std::string empty;
  const Case cases[] = {
      {"zipfile stored", PythonZip("$A", "--method stored noise.bin=noise.bin"), "noise.bin",
       &noise_, 0, false},
      {"zipfile deflated", PythonZip("$A", "text.txt=text.txt"), "text.txt", &text_, 8, false},
      {"zipfile data descriptor", PythonZip("$A", "--stream text.txt=text.txt"), "text.txt", &text_,
       8, true},
      {"zipfile empty entry", PythonZip("$A", "empty.dat=empty.dat"), "empty.dat", &empty, 8,
       false},
      {"zipfile stub and comment", PythonZip("$A", "--stub 1000 --comment 3000 text.txt=text.txt"),
       "text.txt", &text_, 8, false},
      {"zipfile several entries", PythonZip("$A", "first.bin=noise.bin second.txt=text.txt"),
       "first.bin", &noise_, 8, false},
      {"zip stored", "zip -q -0 $A noise.bin", "noise.bin", &noise_, 0, false},
      {"zip deflated", "zip -q $A text.txt", "text.txt", &text_, 8, false},
      {"zip through a pipe (data descriptor)", "zip -q - text.txt | cat > $A", "text.txt", &text_,
       8, true},
      {"zip empty file", "zip -q $A empty.dat", "empty.dat", &empty, 0, false},
      {"zip several entries", "zip -q $A text.txt noise.bin", "text.txt", &text_, 8, false},
      {"zip behind a stub", "zip -q plain.zip text.txt && cat stub.bin plain.zip > $A", "text.txt",
       &text_, 8, false},
  };
  // Gives each case its own archive name. zip adds to an archive that already exists, so a reused
  // name would carry entries over from an earlier row.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = Make("a" + std::to_string(index++) + ".zip", c.command);
    {
      ZipReader reader(archive);
      zip::ZipEntryInfo info;
      reader.GetEntryInfo(&info, nullptr, 0);
      EXPECT_EQ(NameOf(reader), c.name);
      EXPECT_EQ(info.method, c.method);
      // Bit 3 of the flags (value 8) says that the CRC-32 and sizes follow the data in a
      // descriptor, as happens when the tool cannot seek back in its output.
      EXPECT_EQ((info.flags & 8) != 0, c.descriptor);
      EXPECT_EQ(info.uncompressedSize, c.content->size());
      // The high byte of the field is the host system and the low byte the version, so 0x0314 >> 8
      // gives 3.
      EXPECT_EQ(info.versionMadeBy >> 8, zip::kHostUnix);
    }
    // Chunks smaller than, equal to and larger than the input block and the copy chunk.
    for (const unsigned chunk : {1u, 7u, 10240u, 16384u, 100000u}) {
      SCOPED_TRACE(chunk);
      const Outcome outcome = ReadFirstEntry(archive, chunk);
      EXPECT_EQ(outcome.failedAt, "");
      // Compared inside EXPECT_TRUE so that a mismatch prints a byte count instead of tens of
      // thousands of bytes.
      EXPECT_TRUE(outcome.content == *c.content) << outcome.content.size() << " bytes read";
    }
  }
}

// The end record is looked for in the last 65535 bytes, in 1028-byte blocks that overlap by
// 4. Comment lengths around the first block edge and at the far limit show both.
TEST_F(ToolArchiveTest, EndRecordIsFoundWithinReachOnly) {
  // The end record is 22 bytes plus the comment, so its signature starts commentLength + 22 bytes
  // before the end of the file. 1006 puts it exactly on the edge of the last 1028 bytes; 1007 to
  // 1009 leave one to three of its four bytes outside, which only the overlap can catch. 65513 +
  // 22 = 65535 is just within reach, 65514 is one byte too far.
  struct Case {
    int commentLength;
    bool found;
  };
  const Case cases[] = {
      {0, true},    {1004, true}, {1005, true},  {1006, true},   {1007, true},
      {1008, true}, {1009, true}, {65513, true}, {65514, false}, {65535, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commentLength);
    const std::string archive =
        Make("c.zip", PythonZip("$A", "--comment " + std::to_string(c.commentLength) +
                                          " noise.bin=noise.bin"));
    const Outcome outcome = ReadFirstEntry(archive);
    if (c.found) {
      EXPECT_EQ(outcome.failedAt, "");
      EXPECT_TRUE(outcome.content == noise_);
    } else {
      EXPECT_EQ(outcome.failedAt, "open");
      EXPECT_EQ(outcome.cause, CZipException::zipBadArchive);
    }
  }
}

// Every file here is refused by the constructor, before an entry is asked for. The archive without
// entries is refused too, although its end record is well formed. The last row drops 10 of the end
// record's 22 bytes, so the signature is there but the fields after it are incomplete.
TEST_F(ToolArchiveTest, FilesThatAreNoUsableArchive) {
  struct Case {
    const char* what;
    std::string command;
  };
  const Case cases[] = {
      {"zipfile archive without entries", PythonZip("$A", "")},
      {"plain text", "cp text.txt $A"},
      {"a bare end-record signature", "printf 'PK\\005\\006' > $A"},
      {"an empty file", ": > $A"},
      {"an end record cut short", "zip -q plain.zip noise.bin && head -c -10 plain.zip > $A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = ReadFirstEntry(Make("bad.zip", c.command));
    EXPECT_EQ(outcome.failedAt, "open");
    EXPECT_EQ(outcome.cause, CZipException::zipBadArchive);
  }
  // A missing file raises platform::CFileException rather than a zip exception, so it is caught
  // here and not through ReadFirstEntry.
  try {
    ZipReader reader(dir_ / "missing.zip");
    ADD_FAILURE() << "no exception";
  } catch (const platform::CFileException& e) {
    EXPECT_EQ(e.cause(), platform::CFileException::fileNotFound);
    EXPECT_EQ(e.path(), dir_ / "missing.zip");
  }
}

// Archives with one field wrong, each opened by a relative path: every failure the reader
// raises must still name the archive by its absolute path.
TEST(ZipReaderTest, WrongFieldsFailWhereTheyAreMet) {
  const std::string text = zip_test::SampleText(70000);
  ByteArchive::Entry stored;
  stored.content = zip_test::RandomBytes(30000, 3);
  ByteArchive::Entry deflated;
  deflated.content = text;
  deflated.method = 8;

  struct Case {
    const char* what;
    const ByteArchive::Entry* entry;
    std::function<void(ByteArchive&)> patch;
    const char* failedAt;
    int cause;
    std::size_t contentSize;  // bytes delivered; checked when the read got that far
  };
  using A = ByteArchive;
  const auto size = [](const ByteArchive::Entry* e) { return e->content.size(); };
  // Rows that aim at a later step patch both headers alike, because OpenEntry compares them and
  // would stop the run first. In the corrupt deflate row, `|= 0x06` sets the two block type bits
  // of the first data byte to 3, a type that deflate reserves, so the first read fails.
  const Case cases[] = {
      {"intact, stored", &stored, [](A&) {}, "", 0, size(&stored)},
      {"intact, deflated", &deflated, [](A&) {}, "", 0, size(&deflated)},
      {"bytes before the archive", &deflated,
       [](A& a) {
         // Replaces the whole archive so that its positions move with the stub. The offsets stored
         // in its records do not count the 4096 bytes, so the reader has to work out the shift.
         // The lambda captures nothing and rebuilds the text, which SampleText makes identical for
         // the same size.
         a = A(ByteArchive::Entry{.content = zip_test::SampleText(70000), .method = 8},
               std::string(4096, '\x90'));
       },
       "", 0, size(&deflated)},
      {"no end record signature", &stored, [](A& a) { a.Put32(a.endPos, 0x06054b51); }, "open",
       CZipException::zipBadArchive, 0},
      {"spanned: disk number 1", &stored,
       [](A& a) { a.Put16(a.endPos + endrecord::diskNumber, 1); }, "open",
       CZipException::zipBadArchive, 0},
      {"central directory on disk 1", &stored,
       [](A& a) { a.Put16(a.endPos + endrecord::centralDirDisk, 1); }, "open",
       CZipException::zipBadArchive, 0},
      {"unequal entry counts", &stored,
       [](A& a) { a.Put16(a.endPos + endrecord::entriesOnDisk, 2); }, "open",
       CZipException::zipBadArchive, 0},
      {"central directory offset beyond the end record", &stored,
       [](A& a) {
         // Offset plus size must not pass the end record: (centralPos + 1) + (endPos - centralPos)
         // = endPos + 1, one byte too far.
         a.Put32(a.endPos + endrecord::centralDirOffset,
                 static_cast<std::uint32_t>(a.centralPos + 1));
       },
       "open", CZipException::zipBadArchive, 0},
      {"central directory size beyond the end record", &stored,
       [](A& a) {
         // The same sum is broken from the other side: centralPos + (endPos - centralPos + 1) is
         // again endPos + 1.
         a.Put32(a.endPos + endrecord::centralDirSize,
                 static_cast<std::uint32_t>(a.endPos - a.centralPos + 1));
       },
       "open", CZipException::zipBadArchive, 0},
      {"wrong central record signature", &stored, [](A& a) { a.Put32(a.centralPos, 0x02014b51); },
       "open", CZipException::zipBadArchive, 0},
      {"wrong local header signature", &stored, [](A& a) { a.Put32(a.localPos, 0x04034b51); },
       "open entry", CZipException::zipBadArchive, 0},
      {"local header beyond the end of the file", &stored,
       [](A& a) { a.Put32(a.centralPos + central::localOffset, 0x7FFFFFF0u); }, "open entry",
       CZipException::zipBadArchive, 0},
      {"method 12 in both headers", &deflated,
       [](A& a) {
         // Changed in both headers, so they agree and only the unsupported method itself can cause
         // the failure.
         a.Put16(a.localPos + local::method, 12);
         a.Put16(a.centralPos + central::method, 12);
       },
       "open entry", CZipException::zipBadArchive, 0},
      {"local method differs", &deflated, [](A& a) { a.Put16(a.localPos + local::method, 0); },
       "open entry", CZipException::zipBadArchive, 0},
      {"local CRC-32 differs", &stored, [](A& a) { a.Put32(a.localPos + local::crc, 1); },
       "open entry", CZipException::zipBadArchive, 0},
      {"local compressed size differs", &stored,
       [](A& a) { a.Put32(a.localPos + local::compressedSize, 1); }, "open entry",
       CZipException::zipBadArchive, 0},
      {"local uncompressed size differs", &stored,
       [](A& a) { a.Put32(a.localPos + local::uncompressedSize, 1); }, "open entry",
       CZipException::zipBadArchive, 0},
      {"data descriptor: local CRC-32 and sizes zero", &deflated,
       [](A& a) {
         // With bit 3 set in both headers, zeros in the local header are accepted in place of the
         // real values. The central record still holds the real CRC-32 and sizes, and the entry is
         // read and checked by those.
         a.Put16(a.localPos + local::flags, 8);
         a.Put16(a.centralPos + central::flags, 8);
         a.Put32(a.localPos + local::crc, 0);
         a.Put32(a.localPos + local::compressedSize, 0);
         a.Put32(a.localPos + local::uncompressedSize, 0);
       },
       "", 0, size(&deflated)},
      {"local name length differs", &stored,
       [](A& a) { a.Put16(a.localPos + local::nameLength, 3); }, "open entry",
       CZipException::zipBadArchive, 0},
      {"local name length differs, even with a data descriptor", &stored,
       [](A& a) {
         // The flag excuses only the CRC-32 and sizes; a differing name length still fails.
         a.Put16(a.localPos + local::flags, 8);
         a.Put16(a.centralPos + central::flags, 8);
         a.Put16(a.localPos + local::nameLength, 3);
       },
       "open entry", CZipException::zipBadArchive, 0},
      {"corrupt stored byte", &stored, [](A& a) { a.bytes[a.dataPos + 20000] ^= 0x01; }, "close",
       CZipException::zipCrcMismatch, size(&stored)},
      {"corrupt deflate data", &deflated, [](A& a) { a.bytes[a.dataPos] |= 0x06; }, "read",
       CZipException::zlibDataError, 0},
      {"deflate data cut short by its recorded size", &deflated,
       [](A& a) {
         // Both headers lose the last 16 bytes of the compressed data, so OpenEntry finds them
         // equal and the shortage shows only when inflating runs out of input.
         a.PutBoth32(local::compressedSize, central::compressedSize,
                     static_cast<std::uint32_t>(a.dataSize - 16));
       },
       "read", CZipException::zlibBufError, 0},
      {"recorded size smaller than the data", &deflated,
       [](A& a) { a.PutBoth32(local::uncompressedSize, central::uncompressedSize, 70000 - 100); },
       "close", CZipException::zipCrcMismatch, 70000 - 100},
      {"deflate stream ends before the recorded size", &deflated,
       [](A& a) { a.PutBoth32(local::uncompressedSize, central::uncompressedSize, 70000 + 100); },
       "close", CZipException::zipBadArchive, 70000},
      {"stored data ends before the recorded size", &stored,
       [](A& a) { a.PutBoth32(local::compressedSize, central::compressedSize, 30000 - 5); },
       "close", CZipException::zipBadArchive, 30000 - 5},
  };
  TempDir dir;
  // Declared after `dir`, so it is destroyed first, while the folder still exists.
  testing_support::ScopedCurrentDirectory inDir(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, so patches do not add up.
    ByteArchive archive(*c.entry);
    c.patch(archive);
    archive.Save(dir / "a.zip");
    const Outcome outcome = ReadFirstEntry("a.zip");
    EXPECT_EQ(outcome.failedAt, c.failedAt);
    EXPECT_EQ(outcome.cause, c.cause);
    // The archive was opened as "a.zip", so the full path here shows that the reader made it
    // absolute.
    if (c.cause != 0) {
      EXPECT_EQ(outcome.fileName, dir / "a.zip");
      EXPECT_FALSE(outcome.originFlag);
    }
    // Content is compared only when reading reached its end. For a failure in "read", the number
    // of bytes delivered earlier is not fixed by the table. Delivered bytes must be a prefix of
    // the original, except after a CRC-32 mismatch, where the altered byte is among them.
    if (std::strcmp(c.failedAt, "close") == 0 || c.cause == 0) {
      EXPECT_EQ(outcome.content.size(), c.contentSize);
      EXPECT_TRUE(outcome.content == c.entry->content.substr(0, outcome.content.size()) ||
                  c.cause == CZipException::zipCrcMismatch);
    }
  }
}

// The reader copies as many of the 15 name bytes as fit and adds a terminator only if there is
// room left. Size 15 therefore gives the whole name with no terminator, and 16 is the smallest
// size that gets one. Bytes behind the terminator are left alone: at size 20 the last four still
// hold '#'. The explicit length 16 keeps the NUL in the expected string.
TEST(ZipReaderTest, NameBufferTakesWhatFits) {
  TempDir dir;
  ByteArchive::Entry entry;
  entry.name = "folder/name.txt";  // 15 bytes
  const std::string path = ByteArchive(entry).Save(dir / "a.zip");
  struct Case {
    unsigned bufferSize;
    std::string stored;  // what the buffer holds afterwards, up to its size; the rest stays '#'
  };
  const Case cases[] = {
      {0, ""},
      {5, "folde"},
      {15, "folder/name.txt"},
      {16, std::string("folder/name.txt\0", 16)},
      {20, std::string("folder/name.txt\0", 16)},
  };
  ZipReader reader(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferSize);
    std::vector<char> buffer(24, '#');
    reader.GetEntryInfo(nullptr, buffer.data(), c.bufferSize);
    const std::string expected = c.stored + std::string(24 - c.stored.size(), '#');
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
  }
  reader.GetEntryInfo(nullptr, nullptr, 0);  // nothing asked for: nothing read, no failure
}

// The steps build on one another with a single reader, so their order matters: not yet open, open,
// read to the end, reopened, closed part way, archive closed.
TEST(ZipReaderTest, ReadCallsOutsideAnOpenEntryAndEmptyReads) {
  TempDir dir;
  ByteArchive::Entry entry;
  entry.content = zip_test::SampleText(40000);
  entry.method = 8;
  const std::string path = ByteArchive(entry).Save(dir / "a.zip");
  // Returns the cause of the CZipException that `call` throws, or 0 when it throws none, and
  // stores the archive's name if asked to.
  const auto causeOf = [](const std::function<void()>& call, std::string* fileName = nullptr) {
    try {
      call();
    } catch (const CZipException& e) {
      if (fileName != nullptr) *fileName = e.fileName();
      return e.cause();
    }
    return 0;
  };
  char buffer[10240];
  ZipReader reader(path);
  std::string fileName;
  EXPECT_EQ(causeOf([&] { reader.ReadEntry(buffer, sizeof buffer); }, &fileName),
            CZipException::zipBadCall);
  EXPECT_EQ(fileName, path);

  reader.OpenEntry();
  // A zero length or a null buffer delivers nothing and must not move the position. The comparison
  // of the whole content further down would miss 100 bytes if the second call had consumed them.
  EXPECT_EQ(reader.ReadEntry(buffer, 0), 0u);
  EXPECT_EQ(reader.ReadEntry(nullptr, 100), 0u);
  // Reading again from the central record between reads must not move the entry's data.
  std::string content;
  // Both arguments are evaluated before append copies, so the buffer is filled by then, whatever
  // their order.
  content.append(buffer, reader.ReadEntry(buffer, 5000));
  EXPECT_EQ(NameOf(reader), "payload.bin");
  // Reads until nothing comes, so the entry is complete: after the first 5000 bytes, 35000 remain,
  // delivered as three full buffers, 4280 bytes and then 0.
  for (unsigned got; (got = reader.ReadEntry(buffer, sizeof buffer)) > 0;) {
    content.append(buffer, got);
  }
  EXPECT_TRUE(content == entry.content);

  // Opening the entry again closes it (its check passes) and starts over.
  reader.OpenEntry();
  EXPECT_EQ(reader.ReadEntry(buffer, 11), 11u);
  EXPECT_EQ(std::string(buffer, 11), entry.content.substr(0, 11));
  reader.CloseEntry();  // closed before its end: not checked
  EXPECT_EQ(causeOf([&] { reader.ReadEntry(buffer, sizeof buffer); }), CZipException::zipBadCall);

  reader.CloseArchive();
  // Closing a closed archive is allowed and does nothing that throws.
  reader.CloseArchive();
  // Overwrites the path stored by the first check, so the value compared below must come from this
  // call.
  fileName = "unset";
  EXPECT_EQ(causeOf([&] { reader.ReadEntry(buffer, 1); }, &fileName), CZipException::zipBadCall);
  EXPECT_EQ(fileName, "");  // raised with the archive closed: no name to give
}

// OpenEntry closes an entry left open, and that close verifies the CRC-32 once the data has been
// read to its end. The mismatch of the first pass therefore surfaces from the second OpenEntry.
TEST(ZipReaderTest, ReopeningAnEntryChecksTheOneLeftOpen) {
  TempDir dir;
  ByteArchive::Entry entry;
  entry.content = "twelve bytes";
  ByteArchive archive(entry);
  // Turns the leading 't' (0x74) into 'T' (0x54) and leaves the recorded CRC-32 as it was.
  archive.bytes[archive.dataPos] ^= 0x20;
  ZipReader reader(archive.Save(dir / "a.zip"));
  reader.OpenEntry();
  char buffer[32];
  EXPECT_EQ(reader.ReadEntry(buffer, sizeof buffer), 12u);
  try {
    reader.OpenEntry();
    ADD_FAILURE() << "no exception";
  } catch (const CZipException& e) {
    EXPECT_EQ(e.cause(), CZipException::zipCrcMismatch);
  }
}

// A caller that stops at the first short read depends on this: 30720 bytes come as three full
// chunks, and only a fourth read returning 0 tells it that the entry is over. Stored and deflated
// data must behave alike.
TEST(ZipReaderTest, ExactMultipleOfTheChunkEndsWithAnEmptyRead) {
  TempDir dir;
  for (const std::uint16_t method : {0, 8}) {
    SCOPED_TRACE(method);
    ByteArchive::Entry entry;
    entry.content = zip_test::RandomBytes(3 * 10240, 11);
    entry.method = method;
    ZipReader reader(ByteArchive(entry).Save(dir / "a.zip"));
    reader.OpenEntry();
    std::vector<char> buffer(10240);
    std::vector<unsigned> reads;
    for (unsigned got = 10240; got == 10240;) {
      reads.push_back(got = reader.ReadEntry(buffer.data(), 10240));
    }
    EXPECT_EQ(reads, (std::vector<unsigned>{10240, 10240, 10240, 0}));
    reader.CloseArchive();
  }
}

// Entry times are local wall-clock times; the zone's own rules decide daylight saving, and
// fields out of range are carried over as the calendar conversion does.
TEST(ZipReaderTest, EntryTimeIsLocalTimeNormalised) {
  // dosDateTime holds the date in its upper half (years since 1980, month, day) and the time in
  // its lower half (hour, minute, seconds / 2). 0x52A4 is year 41, month 5, day 4; 0x6000 is
  // 12:00:00. In the row of all ones, month 15 of 2107 becomes March 2108, and day 31 at 31:63:62
  // becomes 1 April 08:04:02.
  struct Case {
    const char* zone;
    std::uint32_t dosDateTime;
    std::int64_t expected;  // seconds since 1970-01-01 00:00 UTC
  };
  const char* const kUtc = "UTC0";
  // A POSIX rule string, which needs no zone database: one hour ahead of UTC, with summer time
  // from the last Sunday in March to the last Sunday in October.
  const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
  const Case cases[] = {
      {kUtc, 0x52A46000, 1620129600},            // 2021-05-04 12:00:00
      {kCentralEurope, 0x52E16000, 1625133600},  // 2021-07-01 12:00, summer time: 10:00 UTC
      {kCentralEurope, 0x522F6000, 1610708400},  // 2021-01-15 12:00, winter time: 11:00 UTC
      {kUtc, 0x00000000, 312768000},             // day 0 of month 0, 1980: 1979-11-30
      {kUtc, 0xFFFFFFFF, 4362710642},            // 2107, month 15, day 31, 31:63:62
      {kUtc, 0x52A4BF7D, 1620172798},            // 23:59, seconds field 29: 58 s
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosDateTime);
    // Set before the reader is made, so it is in force whenever the conversion to modTime runs.
    zip_test::ScopedTimeZone zone(c.zone);
    ByteArchive::Entry entry;
    entry.dosDateTime = c.dosDateTime;
    ZipReader reader(ByteArchive(entry).Save(dir / "a.zip"));
    zip::ZipEntryInfo info;
    reader.GetEntryInfo(&info, nullptr, 0);
    EXPECT_EQ(info.dosDateTime, c.dosDateTime);
    EXPECT_EQ(info.modTime, c.expected);
  }
}

}  // namespace
