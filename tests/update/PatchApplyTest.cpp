// Applying a patch made by the zstd tool to the file it was made from, and refusing every
// other input before a wrong byte could count as the new file.
#include "update/PatchApply.h"

#include "update/PatchSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "support/NoiseBytes.h"
#include "support/TempDir.h"

namespace {

using testing_support::Noise;
using testing_support::ReadFile;
using testing_support::TempDir;

// The fixture runs the zstd tool on files in a temporary folder to make real patches, which the
// tests hand to ApplyPatch with an old file, an output path and an expected size. Success is
// judged by the output bytes and both digests, refusal by how the reason begins. Both inputs must
// be written to the folder before MakePatch is called.
class PatchApplyTest : public ::testing::Test {
 protected:
  // The zstd tool's patch from the file `from` to the file `to`, both in the work folder.
  std::string MakePatch(const std::string& from, const std::string& to) {
    const std::string patch = dir_ / (to + ".zst");
    // The single quotes let the folder's path hold spaces, so no name passed in may contain a
    // quote itself.
    const std::string command = "zstd -q -f -19 --single-thread --patch-from='" + (dir_ / from) +
                                "' '" + (dir_ / to) + "' -o '" + patch + "'";
    // A throw, because gtest's ASSERT macros cannot be used in a function that returns a value.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("zstd failed");
    return patch;
  }

  TempDir dir_;
};

TEST_F(PatchApplyTest, ThePatchGivesTheNewFileAndItsDigests) {
  ASSERT_TRUE(update::PatchesSupported());
  const std::string old = Noise(300000, 1);
  std::string now = old;
  // The edit keeps the length and the tail adds to it: 300000 + 7000 = 307000 bytes.
  now.replace(1000, 500, Noise(500, 2));
  now += Noise(7000, 3);
  dir_.Write("old", old);
  dir_.Write("new", now);
  const std::string patch = MakePatch("old", "new");

  const update::AppliedPatch applied =
      update::ApplyPatch(dir_ / "old", patch, dir_ / "out", now.size(), 0);
  ASSERT_TRUE(applied.ok) << applied.reason;
  EXPECT_EQ(ReadFile(dir_ / "out"), now);
  std::string md5;
  digest::Md5Digest().FileMd5Hex(dir_ / "new", md5);
  EXPECT_EQ(applied.md5, md5);
  std::string sha256;
  ASSERT_TRUE(digest::FileSha256Hex(dir_ / "new", sha256));
  EXPECT_EQ(applied.sha256, sha256);
  // The old file is only read.
  EXPECT_EQ(ReadFile(dir_ / "old"), old);
}

TEST_F(PatchApplyTest, EveryOtherInputIsRefusedWithItsCause) {
  const std::string old = Noise(100000, 5);
  std::string now = old;
  now.replace(50000, 100, Noise(100, 6));
  dir_.Write("old", old);
  dir_.Write("new", now);
  std::string other = old;
  other.replace(20000, 3000, Noise(3000, 7));
  dir_.Write("other", other);
  const std::string patch = MakePatch("old", "new");
  const std::string frame = ReadFile(patch);
  dir_.Write("twice.zst", frame + frame);
  dir_.Write("cut.zst", frame.substr(0, frame.size() - 9));
  dir_.Write("text.zst", "not a patch at all");

  struct Case {
    const char* what;
    std::string oldFile;
    std::string patchFile;
    std::uint64_t size;
    std::string reason;  // its beginning
  };
  const Case cases[] = {
      {"another old file", dir_ / "other", patch, now.size(), "the patch does not apply: "},
      {"no old file", dir_ / "none", patch, now.size(), "the old file cannot open: "},
      {"another size", dir_ / "old", patch, now.size() + 1,
       "the patch makes " + std::to_string(now.size()) + " bytes, not "},
      {"two frames", dir_ / "old", dir_ / "twice.zst", now.size(),
       "the patch is not one zstd frame"},
      {"a frame cut short", dir_ / "old", dir_ / "cut.zst", now.size(),
       "the patch is not one zstd frame"},
      {"no frame", dir_ / "old", dir_ / "text.zst", now.size(),
       "the patch is no zstd frame with its content size"},
      {"no patch file", dir_ / "old", dir_ / "none.zst", now.size(), "the patch cannot open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const update::AppliedPatch applied =
        update::ApplyPatch(c.oldFile, c.patchFile, dir_ / "out", c.size, 0);
    EXPECT_FALSE(applied.ok);
    EXPECT_EQ(applied.reason.substr(0, c.reason.size()), c.reason) << applied.reason;
    // Nothing of a failed patch is left, however far it came.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
  }
}

// The launcher's patch source as any holder of an old file and a patch calls it: a new file
// made whole but with other digests than the release lists is no candidate, and whatever
// stood at the new file's name beforehand is gone either way.
TEST_F(PatchApplyTest, TheResultIsHeldToTheFileTheReleaseLists) {
  const std::string old = Noise(60000, 10);
  std::string now = old;
  now.replace(30000, 200, Noise(200, 11));
  dir_.Write("old", old);
  dir_.Write("new", now);
  const std::string patch = MakePatch("old", "new");
  std::string md5, sha256;
  digest::Md5Digest().FileMd5Hex(dir_ / "new", md5);
  ASSERT_TRUE(digest::FileSha256Hex(dir_ / "new", sha256));
  const std::string otherMd5(32, 'a'), otherSha256(64, 'b');

  struct Case {
    const char* what;
    update::PatchedTerms wanted;
    std::string reason;  // empty: the candidate
  };
  const Case cases[] = {
      {"the listed file", {now.size(), md5, sha256}, ""},
      {"another MD5",
       {now.size(), otherMd5, sha256},
       "the result's digest expected " + otherMd5 + ", got " + md5},
      {"another SHA-256",
       {now.size(), md5, otherSha256},
       "the result's SHA-256 is " + sha256 + ", not " + otherSha256},
      {"another size",
       {now.size() - 1, md5, sha256},
       "the patch makes " + std::to_string(now.size()) + " bytes, not " +
           std::to_string(now.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("out", "left by an earlier start");
    const update::PatchedFile patched =
        update::ApplyPatchFor(dir_ / "old", patch, dir_ / "out", c.wanted, 0);
    EXPECT_EQ(patched.reason, c.reason);
    if (c.reason.empty()) {
      ASSERT_TRUE(patched.Ok());
      ASSERT_TRUE(patched.candidate.path.has_value());
      EXPECT_EQ(*patched.candidate.path, dir_ / "out");
      EXPECT_EQ(ReadFile(dir_ / "out"), now);
      EXPECT_EQ(patched.candidate.md5, md5);
      EXPECT_EQ(patched.candidate.sha256, sha256);
      EXPECT_EQ(patched.candidate.size, now.size());
    } else {
      EXPECT_FALSE(patched.Ok());
      EXPECT_FALSE(patched.candidate.path.has_value());
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
    }
  }
}

// Another process changes the old file after the patch has mapped it: the patch fails, and the
// process lives on to fetch the file whole. Cut short, the pages past the new end are gone
// from the mapping (a fault that would end the process, were it not caught); rewritten, the
// bytes decode into something the frame's checksum refuses. Two faults in a row on one thread:
// the first leaves the signal free to come again.
TEST_F(PatchApplyTest, AnOldFileChangedUnderThePatchFailsIt) {
  const std::string old = Noise(4 << 20, 8);
  std::string now = old;
  now.replace(3 << 20, 100, Noise(100, 9));
  dir_.Write("new", now);
  const std::string patch = [&] {
    dir_.Write("old", old);
    return MakePatch("old", "new");
  }();
  struct Case {
    const char* what;
    void (*change)(const std::string& oldFile);
    std::string reason;  // its beginning
  };
  const Case cases[] = {
      {"emptied", [](const std::string& file) { std::filesystem::resize_file(file, 0); },
       "the patch did not apply: a file it reads or writes was cut short by another process"},
      {"cut to half", [](const std::string& file) { std::filesystem::resize_file(file, 2 << 20); },
       "the patch did not apply: a file it reads or writes was cut short by another process"},
      {"rewritten in place",
       [](const std::string& file) {
         std::FILE* f = std::fopen(file.c_str(), "r+b");
         ASSERT_NE(f, nullptr);
         std::fseek(f, 1 << 20, SEEK_SET);
         std::fputs("another writer", f);
         std::fclose(f);
       },
       "the patch does not apply: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("old", old);
    update::SetOldFileMappedHookForTests(c.change);
    const update::AppliedPatch applied =
        update::ApplyPatch(dir_ / "old", patch, dir_ / "out", now.size(), 0);
    update::SetOldFileMappedHookForTests(nullptr);
    EXPECT_FALSE(applied.ok);
    EXPECT_EQ(applied.reason.substr(0, c.reason.size()), c.reason) << applied.reason;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
  }
}

}  // namespace
