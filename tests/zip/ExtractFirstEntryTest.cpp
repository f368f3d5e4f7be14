#include "zip/ExtractFirstEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "ZipTestArchives.h"
#include "digest/Md5Digest.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "zip/ZipReader.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using zip_test::ByteArchive;
using zip_test::PythonZip;
using zip_test::Quote;
using zip_test::Shell;
namespace fs = std::filesystem;
namespace local = zip_test::local;
namespace central = zip_test::central;

// Stands for "nothing returned": no output file exists for the caller to use.
const std::string kCallerValue = "(nothing unpacked)";

// Result -1 is neither of the two values a finished extraction reports, so a run that was never
// filled in fails both the success and the failure checks.
struct Unpacked {
  int result = -1;
  std::string outPath = kCallerValue;
  std::string failure;
};

// The extraction's report in the form the cases compare: result 0 or 1, the output path or
// kCallerValue, the reason.
Unpacked Reported(const zip::Extraction& extraction) {
  Unpacked run;
  run.result = extraction.Ok() ? 0 : 1;
  run.outPath = extraction.path.value_or(kCallerValue);
  run.failure = extraction.reason;
  return run;
}

Unpacked Extract(const std::string& archive) { return Reported(zip::ExtractFirstEntry(archive)); }

// Follows symbolic links, as stat does. A failed call is recorded as a test failure but does not
// stop the test, because a function returning a value cannot use the ASSERT macros; the caller
// then goes on with the zero-initialised struct.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Names directly inside the folder, without descending: a file at sub/x.dll shows up only as
// "sub". A set makes the comparison independent of the order in which the directory is read.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A fixed modification time for every source file: even, because DOS times count in twos.
constexpr std::time_t kSourceTime = 1600000000;  // 2020-09-13

// GoogleTest builds a new fixture object for each test, so the source files are written afresh
// every time and a test may change or link them without affecting others.
class ExtractFirstEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = zip_test::SampleText(70000);
    noise_ = zip_test::RandomBytes(40000, 5);
    // 20480 bytes, so copying in blocks of 10240 ends exactly on a block boundary, with no short
    // last block to signal the end.
    exact_ = zip_test::RandomBytes(2 * 10240, 9);
    Source("text.txt", text_, 0644);
    Source("noise.bin", noise_, 0644);
    Source("empty.dat", "", 0644);
    Source("exact.bin", exact_, 0644);
    Source("tool.sh", "#!/bin/sh\necho unpacked\n", 0755);
    Source("locked.txt", "read only at the source\n", 0444);
    Source("sub/x.dll", "a library in a folder\n", 0644);
    Source("stub.bin", std::string(777, 'M'), 0644);
    Source("comment.txt", "release 1.2\n", 0644);
  }

  // The explicit chmod makes the mode independent of the umask the tests run under. The time has
  // to be set after the content, since writing would move it to the present.
  void Source(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir_.Write("src/" + name, content);
    ::chmod(path.c_str(), mode);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::system_clock::from_time_t(kSourceTime)));
  }

  // A fresh folder for one archive; the extraction writes next to the archive.
  std::string Folder(const std::string& name) {
    const std::string folder = dir_ / name;
    fs::create_directories(folder);
    return folder;
  }

  // Runs `command` in the source folder with `$A` standing for `archive`.
  void Make(const std::string& archive, const std::string& command) {
    std::string expanded = command;
    // Replaces each "$A" in turn with the shell-quoted path until none is left, so a command may
    // name the archive more than once or not at all.
    for (std::size_t at; (at = expanded.find("$A")) != std::string::npos;) {
      expanded.replace(at, 2, Quote(archive));
    }
    // The command runs after the cd, so its file names are relative to the source folder and the
    // archive path must be absolute. A failing ASSERT returns from this helper only: the calling
    // test is marked as failed but carries on.
    ASSERT_EQ(Shell("cd " + Quote(dir_ / "src") + " && " + expanded), 0) << expanded;
  }

  TempDir dir_;
  std::string text_;
  std::string noise_;
  std::string exact_;
};

// Archives from two different tools must give the same outcome: content, time stamp and mode of
// the source file. Recorded modes are applied under the umask, so the expected 0644 and 0755 rely
// on a process umask such as 022 that leaves those bits alone.
TEST_F(ExtractFirstEntryTest, ToolArchivesUnpackWithTimeAndPermissions) {
  struct Case {
    const char* what;
    std::string command;
    std::string unpacked;  // where the first entry lands, below the archive's folder
    std::string content;
    mode_t mode;
    bool subFolder = false;  // the archive's folder has sub/ already
  };
  const std::string library = "a library in a folder\n";
  const Case cases[] = {
      {"zipfile stored", PythonZip("$A", "--method stored noise.bin=noise.bin"), "noise.bin",
       noise_, 0644},
      {"zipfile deflated", PythonZip("$A", "text.txt=text.txt"), "text.txt", text_, 0644},
      {"zipfile empty entry", PythonZip("$A", "empty.dat=empty.dat"), "empty.dat", "", 0644},
      {"zipfile several entries", PythonZip("$A", "first.txt=text.txt second.bin=noise.bin"),
       "first.txt", text_, 0644},
      {"zipfile data descriptor", PythonZip("$A", "--stream text.txt=text.txt"), "text.txt", text_,
       0644},
      {"zipfile stub and comment", PythonZip("$A", "--stub 777 --comment 3000 text.txt=text.txt"),
       "text.txt", text_, 0644},
      {"zipfile two copy chunks exactly", PythonZip("$A", "exact.bin=exact.bin"), "exact.bin",
       exact_, 0644},
      {"zipfile executable", PythonZip("$A", "tool.sh=tool.sh"), "tool.sh",
       "#!/bin/sh\necho unpacked\n", 0755},
      {"zipfile read-only file ends writable", PythonZip("$A", "locked.txt=locked.txt"),
       "locked.txt", "read only at the source\n", 0644},
      {"zipfile name with a backslash", PythonZip("$A", "'sub\\x.dll=sub/x.dll'"), "sub/x.dll",
       library, 0644, true},
      {"zip stored", "zip -q -0 $A noise.bin", "noise.bin", noise_, 0644},
      {"zip deflated", "zip -q $A text.txt", "text.txt", text_, 0644},
      {"zip empty file", "zip -q $A empty.dat", "empty.dat", "", 0644},
      {"zip several entries", "zip -q $A text.txt noise.bin", "text.txt", text_, 0644},
      {"zip through a pipe (data descriptor)", "zip -q - text.txt | cat > $A", "text.txt", text_,
       0644},
      {"zip with a comment", "zip -q -z $A text.txt < comment.txt", "text.txt", text_, 0644},
      {"zip behind a stub", "zip -q plain.zip text.txt && cat stub.bin plain.zip > $A", "text.txt",
       text_, 0644},
      {"zip two copy chunks exactly", "zip -q $A exact.bin", "exact.bin", exact_, 0644},
      {"zip executable", "zip -q $A tool.sh", "tool.sh", "#!/bin/sh\necho unpacked\n", 0755},
      {"zip read-only file ends writable", "zip -q $A locked.txt", "locked.txt",
       "read only at the source\n", 0644},
      {"zip name in a folder that exists", "zip -q $A sub/x.dll", "sub/x.dll", library, 0644, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("case" + std::to_string(index++));
    // The extraction does not create folders for a stored name; without this step the sub/x.dll
    // cases would be refused, as the failure table below shows.
    if (c.subFolder) fs::create_directory(folder + "/sub");
    const std::string archive = folder + "/pkg.zip";
    Make(archive, c.command);
    const std::string archiveBytes = ReadFile(archive);

    const Unpacked run = Extract(archive);
    EXPECT_EQ(run.result, 0) << run.failure;
    EXPECT_EQ(run.failure, "");
    const std::string unpacked = folder + "/" + c.unpacked;
    EXPECT_EQ(run.outPath, unpacked);
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not tens of thousands of
    // bytes.
    EXPECT_TRUE(ReadFile(unpacked) == c.content) << fs::file_size(unpacked) << " bytes";
    const struct stat st = StatOf(unpacked);
    // Holds exactly because the source time is even: it falls on second 40 of its minute, which a
    // DOS time stores as 20 and gives back as 40. An odd second would come back one off.
    EXPECT_EQ(st.st_mtime, kSourceTime);
    // For locked.txt the source mode is 0444 and the expected one 0644: after a successful
    // extraction the owner's write bit is set in addition to the recorded bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Only the first entry is written, and the archive is as it was.
    const std::set<std::string> expected = c.subFolder
                                               ? std::set<std::string>{"pkg.zip", "sub"}
                                               : std::set<std::string>{"pkg.zip", c.unpacked};
    EXPECT_EQ(Listing(folder), expected);
    EXPECT_TRUE(ReadFile(archive) == archiveBytes);
  }
}

TEST_F(ExtractFirstEntryTest, AnExistingFileIsEmptiedAndRewritten) {
  const std::string folder = Folder("replace");
  // Longer than the 70000 bytes that replace it. If the old file were overwritten without being
  // emptied, 130000 bytes of 'o' would remain at its end.
  dir_.Write("replace/text.txt", std::string(200000, 'o'));
  Make(folder + "/pkg.zip", "zip -q $A text.txt");
  const Unpacked run = Extract(folder + "/pkg.zip");
  EXPECT_EQ(run.result, 0) << run.failure;
  EXPECT_TRUE(ReadFile(folder + "/text.txt") == text_);
}

// What each kind of failure leaves: the result is always 1, and the file and `outPath` are
// exactly as far as the extraction got.
TEST_F(ExtractFirstEntryTest, FailuresLeaveTheDiskAsFarAsTheyGot) {
  // The stages in the order an extraction passes them: refused before an output file exists, file
  // created but no data written, data written up to an error, and all obtainable data written with
  // time and attributes applied before the final check fails.
  enum class Left { Nothing, EmptyFile, PartialFile, StampedFile };
  // The high half 0x52A4 is the date: year 41 counted from 1980, month 5, day 4. The low half
  // 0x6000 is the time: hour 12, minute 0, second 0.
  constexpr std::uint32_t kEntryTime = 0x52A46000;  // 2021-05-04 12:00 local
  std::tm entryTm{};
  entryTm.tm_year = 121;
  entryTm.tm_mon = 4;
  entryTm.tm_mday = 4;
  entryTm.tm_hour = 12;
  // Lets mktime work out whether daylight saving time applies on that day. A fixed 0 or 1 could
  // put the expected time an hour off in some zones.
  entryTm.tm_isdst = -1;
  const std::time_t entryTime = std::mktime(&entryTm);

  ByteArchive::Entry stored;
  stored.name = "payload.bin";
  stored.content = zip_test::RandomBytes(30000, 1);
  // The Unix mode sits in the upper 16 bits of the external attributes. Being read-only, it shows
  // whether the attributes were applied: 0444 means they were, while a set owner write bit means
  // the extraction stopped earlier.
  stored.externalAttributes = 0100444u << 16;  // read-only on Unix
  stored.dosDateTime = kEntryTime;
  // Takes over the name, attributes and time of the stored entry, so the checks after the
  // extraction can expect payload.bin and the same stamp for both.
  ByteArchive::Entry deflated = stored;
  deflated.content = text_;
  deflated.method = 8;

  const auto bytes = [](ByteArchive::Entry entry, std::function<void(ByteArchive&)> patch) {
    // Captures copies of the entry and the patch, because the returned function runs later from
    // the case table, when the arguments are gone. The patch is applied to the finished bytes
    // before saving, so it can contradict what the builder wrote.
    return [=](const std::string& archive) {
      ByteArchive built(entry);
      patch(built);
      built.Save(archive);
    };
  };
  const auto tool = [this](const std::string& command) {
    return [=, this](const std::string& archive) { Make(archive, command); };
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // writes the archive
    Left left;
    std::size_t size = 0;  // of the stamped file
    mode_t mode = 0;       // of the stamped file
  };
  const Case cases[] = {
      {"no archive", [](const std::string&) {}, Left::Nothing},
      {"not an archive", tool("cp text.txt $A"), Left::Nothing},
      {"archive without entries", tool(PythonZip("$A", "")), Left::Nothing},
      {"wrong central record signature",
       bytes(stored, [](ByteArchive& a) { a.Put32(a.centralPos, 0); }), Left::Nothing},
      {"zipfile folder entry first", tool(PythonZip("$A", "sub/ sub/x.dll=sub/x.dll")),
       Left::Nothing},
      {"zip folder entry first", tool("zip -q -r $A sub"), Left::Nothing},
      {"name in a folder that does not exist", tool("zip -q $A sub/x.dll"), Left::Nothing},
      {"empty name",
       bytes(
           [&] {
             auto e = stored;
             e.name = "";
             return e;
           }(),
           [](ByteArchive&) {}),
       Left::Nothing},
      {"wrong local header signature",
       bytes(stored, [](ByteArchive& a) { a.Put32(a.localPos, 0); }), Left::EmptyFile},
      {"method 12",
       bytes(deflated,
             [](ByteArchive& a) {
               // Changed in both the local and the central header, so that the method itself is
               // what gets refused and not a disagreement between the two.
               a.Put16(a.localPos + local::method, 12);
               a.Put16(a.centralPos + central::method, 12);
             }),
       Left::EmptyFile},
      {"local name length differs",
       bytes(stored, [](ByteArchive& a) { a.Put16(a.localPos + local::nameLength, 2); }),
       Left::EmptyFile},
      {"deflate data cut short",
       bytes(deflated,
             [](ByteArchive& a) {
               // With only half of the compressed bytes on record, inflating gives some correct
               // output and then runs out of input before the stream's end.
               a.PutBoth32(local::compressedSize, central::compressedSize,
                           static_cast<std::uint32_t>(a.dataSize / 2));
             }),
       Left::PartialFile},
      {"corrupt stored byte: complete, stamped, recorded attributes kept",
       bytes(stored, [](ByteArchive& a) { a.bytes[a.dataPos + 100] ^= 0x40; }), Left::StampedFile,
       30000, 0444},
      {"deflate stream ends before its recorded size",
       bytes(deflated,
             [](ByteArchive& a) {
               // The stream really yields 70000 bytes. All of them are written and stamped, and
               // the one byte missing from the recorded 70001 still makes the result a failure.
               a.PutBoth32(local::uncompressedSize, central::uncompressedSize, 70000 + 1);
             }),
       Left::StampedFile, 70000, 0444},
      {"recorded size smaller than the data",
       bytes(deflated,
             [](ByteArchive& a) {
               // Writing stops at the recorded 12345 bytes although the stream holds 70000, so the
               // recorded size is an upper limit for the output.
               a.PutBoth32(local::uncompressedSize, central::uncompressedSize, 12345);
             }),
       Left::StampedFile, 12345, 0444},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("failure" + std::to_string(index++));
    const std::string archive = folder + "/pkg.zip";
    c.make(archive);
    // Taken after the archive is made, so that the archive itself counts as already there; in the
    // "no archive" case the listing is empty.
    const std::set<std::string> before = Listing(folder);
    // Separates stamped from unstamped files: an unstamped one carries a time from this point on,
    // a stamped one the 2021 time of its entry.
    const std::time_t started = std::time(nullptr);

    const Unpacked run = Extract(archive);
    EXPECT_EQ(run.result, 1);
    // The failure names a file and says what went wrong.
    EXPECT_EQ(run.failure.rfind(folder + "/", 0), 0u) << run.failure;
    // No output file exists to inspect in these cases, so the loop moves on once the listing is
    // confirmed unchanged.
    if (c.left == Left::Nothing) {
      EXPECT_EQ(run.outPath, kCallerValue);
      EXPECT_EQ(Listing(folder), before);
      continue;
    }
    // The cases that reach this point are all built from the stored or deflated entry above, so
    // they share this name. The shortened name length in the local header does not alter it, as
    // the output is named from the central record.
    const std::string unpacked = folder + "/payload.bin";
    EXPECT_EQ(run.outPath, unpacked);
    ASSERT_TRUE(fs::exists(unpacked));
    const std::string content = ReadFile(unpacked);
    const struct stat st = StatOf(unpacked);
    switch (c.left) {
      case Left::EmptyFile:
        EXPECT_EQ(content.size(), 0u);
        EXPECT_GE(st.st_mtime, started);
        break;
      case Left::PartialFile:
        EXPECT_GT(content.size(), 0u);
        EXPECT_LT(content.size(), text_.size());
        // What was written before the error must be a true beginning of the original, not just
        // something of plausible size.
        EXPECT_TRUE(content == text_.substr(0, content.size()));
        EXPECT_GE(st.st_mtime, started);      // not stamped
        EXPECT_EQ(st.st_mode & 0200, 0200u);  // the entry's read-only attribute not applied
        break;
      case Left::StampedFile:
        EXPECT_EQ(content.size(), c.size);
        EXPECT_EQ(st.st_mtime, entryTime);
        // The failed extractions keep the recorded 0444, whereas a successful one adds the owner's
        // write bit and ends at 0644. The mode therefore tells a rejected file from an accepted
        // one.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        break;
      // Handled by the continue above; listed so that the switch names every value of the enum.
      case Left::Nothing: break;
    }
  }
}

TEST_F(ExtractFirstEntryTest, AFailingWriteLeavesTheFileNamed) {
  // Opening this device works, but each write to it fails with "no space left". That gives a write
  // error after the output was opened, which is why the path is reported along with the failure. A
  // system without the device fails the test instead of skipping it.
  if (!fs::exists("/dev/full")) GTEST_FAIL() << "/dev/full is needed";
  // Links among the folders are followed: the output lands on the device behind one.
  const std::string folder = Folder("full");
  fs::create_directory_symlink("/dev", folder + "/dev");
  Make(folder + "/pkg.zip", PythonZip("$A", "dev/full=text.txt"));
  const Unpacked run = Extract(folder + "/pkg.zip");
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.outPath, folder + "/dev/full");
  EXPECT_NE(run.failure.find(folder + "/dev/full"), std::string::npos) << run.failure;
}

// A symbolic link at the output's own name is never written through, wherever it points;
// the private-name form refuses any file already in its place.
TEST_F(ExtractFirstEntryTest, ALinkOrFileInTheOutputsPlaceIsNeverWrittenThrough) {
  const std::string outside = dir_.Write("outside/victim.txt", "not the archive's\n");
  struct Case {
    const char* what;
    // Called once the archive exists and before the listing is taken, so the planted link or file
    // belongs to the state that must stay unchanged.
    std::function<void(const std::string& folder)> plant;
    bool privateName;
  };
  const Case cases[] = {
      {"a link to a file outside",
       [&](const std::string& folder) { fs::create_symlink(outside, folder + "/text.txt"); },
       false},
      {"a dangling link",
       [&](const std::string& folder) {
         // The target does not exist, so opening the output for creation through this link would
         // make outside/new.txt. Its absence is checked after each case.
         fs::create_symlink(dir_ / "outside/new.txt", folder + "/text.txt");
       },
       false},
      {"private name: a link to a file outside",
       [&](const std::string& folder) { fs::create_symlink(outside, folder + "/private.dat"); },
       true},
      {"private name: a file already there",
       [](const std::string& folder) { std::ofstream(folder + "/private.dat") << "kept\n"; }, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("link" + std::to_string(index++));
    Make(folder + "/pkg.zip", "zip -q $A text.txt");
    c.plant(folder);
    const std::set<std::string> before = Listing(folder);
    Unpacked run;
    if (c.privateName) {
      run = Reported(zip::ExtractFirstEntryAs(folder + "/pkg.zip", folder + "/private.dat"));
    } else {
      run = Extract(folder + "/pkg.zip");
    }
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.outPath, kCallerValue);
    EXPECT_EQ(Listing(folder), before);
    EXPECT_EQ(ReadFile(outside), "not the archive's\n");
    EXPECT_FALSE(fs::exists(dir_ / "outside/new.txt"));
  }
  // Folder link3 belongs to the fourth case, the file already in place. Adding or moving cases
  // ahead of it changes that number.
  EXPECT_EQ(ReadFile(dir_ / "link3/private.dat"), "kept\n");
}

// A first entry that is a folder, or that would not fit the free space, gives no file under
// either form, so the launcher's private name never holds an empty or cut file for it; the
// failure says which.
TEST_F(ExtractFirstEntryTest, AFolderOrAnEntryBeyondTheFreeSpaceGivesNoFile) {
  const std::string small = dir_ / "small";
  fs::create_directory(small);
  ASSERT_EQ(Shell("mount -t tmpfs -o size=1m tmpfs " + Quote(small)), 0)
      << "mounting a tmpfs needs root";
  struct Unmount {
    std::string path;
    ~Unmount() { Shell("umount -l " + Quote(path)); }
  } unmount{small};
  ByteArchive::Entry unixFolder;
  unixFolder.name = "sub";
  unixFolder.content = "";
  unixFolder.externalAttributes = 0040755u << 16;
  ByteArchive::Entry dosFolder = unixFolder;
  dosFolder.versionMadeBy = 0x0014;
  dosFolder.externalAttributes = 0x10;
  ByteArchive::Entry zeros;
  zeros.content = std::string(4 << 20, '\0');
  zeros.method = 8;
  ByteArchive::Entry thousand;
  thousand.content = std::string(1000, 'x');
  thousand.method = 8;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // writes the archive
    std::string folder;                            // where the output goes
    const char* cause;
    std::optional<std::uint64_t> maxSize = {};  // the size the caller knows the file has
  };
  const auto bytes = [](const ByteArchive::Entry& entry) {
    return [=](const std::string& archive) { ByteArchive(entry).Save(archive); };
  };
  const auto tool = [this](const std::string& command) {
    return [=, this](const std::string& archive) { Make(archive, command); };
  };
  const Case cases[] = {
      {"zip folder entry first", tool("zip -q -r $A sub"), "", "is a folder, not a file"},
      {"zipfile folder entry first", tool(PythonZip("$A", "sub/ sub/x.dll=sub/x.dll")), "",
       "is a folder, not a file"},
      {"Unix folder mode without a slash", bytes(unixFolder), "", "is a folder, not a file"},
      {"DOS folder bit without a slash", bytes(dosFolder), "", "is a folder, not a file"},
      {"4 MiB of zeros for 1 MiB of room", bytes(zeros), small, "no room on the disk"},
      {"1,000 bytes where 999 are stated", bytes(thousand), "",
       "the first entry's recorded size 1000 is larger than the stated 999", 999},
      {"4 MiB of zeros where 1,000 bytes are stated, with room for them", bytes(zeros), "",
       "the first entry's recorded size 4194304 is larger than the stated 1000", 1000},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("refused" + std::to_string(index++));
    const std::string archive = folder + "/pkg.zip";
    c.make(archive);
    const std::string outputFolder = c.folder.empty() ? folder : c.folder;
    const std::set<std::string> before = Listing(outputFolder);
    const Unpacked run = Reported(
        zip::ExtractFirstEntryAs(archive, outputFolder + "/private.dat", nullptr, c.maxSize));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.outPath, kCallerValue);
    EXPECT_NE(run.failure.find(c.cause), std::string::npos) << run.failure;
    EXPECT_EQ(Listing(outputFolder), before);
    // Only the caller's form knows a size; the stored name's is judged by the entry alone.
    if (c.folder.empty() && !c.maxSize) {
      const Unpacked stored = Extract(archive);
      EXPECT_EQ(stored.result, 1);
      EXPECT_EQ(stored.outPath, kCallerValue);
      EXPECT_NE(stored.failure.find(c.cause), std::string::npos) << stored.failure;
      EXPECT_EQ(Listing(outputFolder), before);
    }
  }
}

// The private-name form writes the first entry under the name given, whatever it is stored
// as, and leaves a file of the stored name alone. The digest it feeds while writing is the
// unpacked file's, for a stored and for a deflated entry.
TEST_F(ExtractFirstEntryTest, UnderAPrivateNameTheStoredNameIsNotTouched) {
  struct Case {
    const char* what;
    const char* command;
    // Refers to the fixture's own buffers, which outlive the table, so the large contents are not
    // copied.
    const std::string& content;
  };
  const Case cases[] = {
      {"deflated", "zip -q $A text.txt", text_},
      {"stored", "zip -q -0 $A noise.bin", noise_},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("private" + std::to_string(index++));
    // In the deflated case this is exactly the name stored in the archive, so an extraction that
    // fell back to the stored name would overwrite it.
    dir_.Write(fs::path(folder).filename().string() + "/text.txt", "the installation's own\n");
    Make(folder + "/pkg.zip", c.command);
    digest::Md5Digest md5;
    // Created anew for each case because a context accumulates what it is fed. The extraction only
    // adds the bytes; finishing the digest is left to the caller, below.
    digest::Md5Context written;
    const zip::Extraction out =
        zip::ExtractFirstEntryAs(folder + "/pkg.zip", folder + "/private.dat", &written);
    EXPECT_TRUE(out.Ok()) << out.reason;
    EXPECT_EQ(out.reason, "");
    ASSERT_TRUE(out.path.has_value());
    EXPECT_EQ(*out.path, folder + "/private.dat");
    EXPECT_TRUE(ReadFile(folder + "/private.dat") == c.content);
    EXPECT_EQ(ReadFile(folder + "/text.txt"), "the installation's own\n");
    std::string fed;
    md5.FinalHex(written, fed);
    std::string read;
    // Reads the finished file back from the disk and hashes it independently, so the comparison
    // shows that the bytes fed while writing are those that arrived in the file.
    ASSERT_EQ(md5.FileMd5Hex(folder + "/private.dat", read), 0);
    EXPECT_EQ(fed, read);
  }
}

// A mode recorded in an archive only ever gives read, write and execute bits, and only those
// the umask lets a new file have; a link's mode is not a file's.
TEST_F(ExtractFirstEntryTest, RecordedModesAreAppliedUnderTheUmask) {
  struct Case {
    std::uint32_t recorded;  // the Unix mode in the entry's external attributes
    mode_t umask;
    mode_t expected;
  };
  // The expected mode is the recorded one cut to its nine permission bits, less the umask: 0104755
  // gives 0755, and under 022 stays 0755; 0100777 under 002 gives 0775. The link rows show 0644
  // even with umask 0, so that is the mode the file is created with.
  const Case cases[] = {
      {0100644, 022, 0644}, {0100755, 022, 0755}, {0100777, 022, 0755},
      {0100777, 002, 0775}, {0100777, 077, 0700}, {0104755, 022, 0755},  // set-user-ID
      {0102755, 022, 0755},                                              // set-group-ID
      {0101777, 022, 0755},                                              // sticky
      {0107777, 0, 0777},    // all three, with a umask that lets everything else through
      {0120777, 022, 0644},  // a symbolic link's mode: the plain file stays as created
      {0120777, 0, 0644},
  };
  const std::string folder = Folder("modes");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.recorded << " umask " << c.umask);
    ByteArchive::Entry entry;
    entry.externalAttributes = c.recorded << 16;
    const std::string archive = ByteArchive(entry).Save(folder + "/pkg.zip");
    // The umask belongs to the whole process. It is changed after the archive is saved and put
    // back before the checks, so only the extraction runs under it.
    const mode_t previous = ::umask(c.umask);
    const Unpacked run = Extract(archive);
    ::umask(previous);
    EXPECT_EQ(run.result, 0) << run.failure;
    EXPECT_EQ(StatOf(run.outPath).st_mode & 07777, c.expected);
    // The cases share one folder and one entry name. Without removal the next case would find this
    // file and its mode, and the link rows could not show the mode of a newly created file.
    fs::remove(run.outPath);
  }
}

// A stored name may not lead out of the archive's folder; names that only look similar are
// ordinary names.
TEST_F(ExtractFirstEntryTest, NamesWithATwoDotComponentAreRefusedBeforeAnythingIsCreated) {
  struct Case {
    std::string name;
    bool refused;
  };
  // Components are judged one by one, with the backslash counting as a separator too. "sub/.." is
  // refused although it leads back only to the folder itself, while "..x" and "..." pass because
  // neither component is exactly two dots.
  const Case cases[] = {
      {"../escaped.txt", true},
      {"inner/../../escaped.txt", true},
      {"sub/..", true},
      {"..", true},
      {"..\\escaped.txt", true},
      {"sub\\..\\..\\escaped.txt", true},
      {"..x", false},
      {"x..", false},
      {"...", false},
      {".hidden", false},
      {"/rooted.txt", false},  // appended to the folder: lands inside it
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra level gives each case a parent folder holding nothing but pkg. "../escaped.txt"
    // would land there, where the listing of the parent reveals it.
    const std::string folder = Folder("names" + std::to_string(index++) + "/pkg");
    const std::string parent = fs::path(folder).parent_path().string();
    Make(folder + "/pkg.zip", PythonZip("$A", Quote(c.name + "=text.txt")));

    const Unpacked run = Extract(folder + "/pkg.zip");
    if (c.refused) {
      EXPECT_EQ(run.result, 1);
      EXPECT_EQ(run.outPath, kCallerValue);
      EXPECT_EQ(Listing(folder), std::set<std::string>{"pkg.zip"});
      EXPECT_EQ(Listing(parent), std::set<std::string>{"pkg"});
      EXPECT_NE(run.failure.find(c.name), std::string::npos) << run.failure;
    } else {
      EXPECT_EQ(run.result, 0) << run.failure;
      const std::string name = c.name[0] == '/' ? c.name.substr(1) : c.name;
      EXPECT_EQ(Listing(folder), (std::set<std::string>{"pkg.zip", name}));
      EXPECT_TRUE(ReadFile(folder + "/" + name) == text_);
    }
  }
}

// Emptying the output file must never empty the archive: not under its own name, and not
// under another link to it.
TEST_F(ExtractFirstEntryTest, AFirstEntryNamedLikeTheArchiveLeavesItWhole) {
  struct Case {
    const char* what;
    // "./pkg.zip" differs from the archive's path as text, and alias.zip shares no part of its
    // name, so comparing names is not enough: the output has to be recognised as the same file.
    std::string entryName;
    std::function<void(const std::string& folder)> prepare;
  };
  const Case cases[] = {
      {"its own name", "pkg.zip", [](const std::string&) {}},
      {"its own name with a dot folder", "./pkg.zip", [](const std::string&) {}},
      {"a hard link to it", "alias.zip",
       [](const std::string& folder) {
         fs::create_hard_link(folder + "/pkg.zip", folder + "/alias.zip");
       }},
      {"a symbolic link to it", "alias.zip",
       [](const std::string& folder) { fs::create_symlink("pkg.zip", folder + "/alias.zip"); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("self" + std::to_string(index++));
    const std::string archive = folder + "/pkg.zip";
    Make(archive, PythonZip("$A", Quote(c.entryName + "=text.txt")));
    // Comes after the archive is made, since a hard link needs an existing file to point to.
    c.prepare(folder);
    const std::string archiveBytes = ReadFile(archive);
    const std::set<std::string> before = Listing(folder);

    const Unpacked run = Extract(archive);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.outPath, kCallerValue);
    EXPECT_TRUE(ReadFile(archive) == archiveBytes);
    EXPECT_EQ(Listing(folder), before);
  }
}

TEST_F(ExtractFirstEntryTest, BareArchivePathUnpacksIntoTheCurrentDirectory) {
  const std::string folder = Folder("bare");
  Make(folder + "/pkg.zip", "zip -q $A text.txt");
  // A rooted name with no folder to put it under would be an absolute path: refused.
  Make(folder + "/rooted.zip", PythonZip("$A", Quote(folder + "/escaped.txt=noise.bin")));
  testing_support::ScopedCurrentDirectory inFolder(folder);

  const Unpacked run = Extract("pkg.zip");
  EXPECT_EQ(run.result, 0) << run.failure;
  // The archive was given without a folder, yet the reported path is absolute, so it stays usable
  // if the current directory changes later.
  EXPECT_EQ(run.outPath, folder + "/text.txt");
  EXPECT_TRUE(ReadFile(folder + "/text.txt") == text_);

  const Unpacked rooted = Extract("rooted.zip");
  EXPECT_EQ(rooted.result, 1);
  EXPECT_EQ(rooted.outPath, kCallerValue);
  EXPECT_FALSE(fs::exists(folder + "/escaped.txt"));
}

// Stamping never fails on a time the archive can hold, however far its fields run over.
TEST_F(ExtractFirstEntryTest, AnyRecordedTimeStamps) {
  const std::string folder = Folder("times");
  // The two extremes of the field. All bits clear gives month 0 and day 0; all bits set gives
  // month 15, hour 31, minute 63 and second 62, none of which exists on a calendar or clock.
  for (const std::uint32_t dosDateTime : {0x00000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(dosDateTime);
    ByteArchive::Entry entry;
    entry.dosDateTime = dosDateTime;
    const std::string archive = ByteArchive(entry).Save(folder + "/pkg.zip");
    zip::ZipEntryInfo info;
    zip::ZipReader(archive).GetEntryInfo(&info, nullptr, 0);

    const Unpacked run = Extract(archive);
    EXPECT_EQ(run.result, 0) << run.failure;
    // Expects the time the reader reports for the same entry, not a fixed date, so the test
    // demands that both agree on how fields out of range are carried over.
    EXPECT_EQ(StatOf(run.outPath).st_mtime, info.modTime);
  }
}

}  // namespace
