// zlib's blocks belong to the reader: given back when a stream ends, freed with the reader when
// a failure cut the stream short. The sanitizer build's leak check is what proves the second.
#include "zip/ZipArchiveBase.h"

#include <gtest/gtest.h>

#include <vector>

#include "ZipTestArchives.h"
#include "support/TempDir.h"
#include "zip/CZipException.h"
#include "zip/ZipReader.h"

namespace {

using testing_support::TempDir;
using zip::ZipArchiveBase;
using zip_test::ByteArchive;

TEST(ZipAllocationTest, FreeForgetsOnlyBlocksTheListHolds) {
  ZipArchiveBase::AllocationList list;
  void* first = ZipArchiveBase::ZipAlloc(&list, 4, 8);
  void* second = ZipArchiveBase::ZipAlloc(&list, 1, 16);
  void* untracked = ZipArchiveBase::ZipAlloc(nullptr, 2, 2);
  void* stranger = ZipArchiveBase::ZipAlloc(nullptr, 3, 3);
  ASSERT_EQ(list, (ZipArchiveBase::AllocationList{first, second}));

  ZipArchiveBase::ZipFree(&list, untracked);  // not in the list: freed, list unchanged
  ZipArchiveBase::ZipFree(nullptr, stranger);
  EXPECT_EQ(list, (ZipArchiveBase::AllocationList{first, second}));
  ZipArchiveBase::ZipFree(&list, second);
  EXPECT_EQ(list, ZipArchiveBase::AllocationList{first});
  ZipArchiveBase::ZipFree(&list, first);
  EXPECT_TRUE(list.empty());
}

class ZipAllocationReaderTest : public ::testing::Test {
 protected:
  // A deflated entry large enough to need several input blocks and zlib's window.
  std::string MakeArchive(std::uint32_t compressedCut) {
    ByteArchive::Entry entry;
    entry.content = zip_test::SampleText(200000);
    entry.method = 8;
    ByteArchive archive(entry);
    if (compressedCut > 0) {
      archive.PutBoth32(zip_test::local::compressedSize, zip_test::central::compressedSize,
                        static_cast<std::uint32_t>(archive.dataSize - compressedCut));
    }
    return archive.Save(dir_ / "a.zip");
  }

  TempDir dir_;
};

TEST_F(ZipAllocationReaderTest, StreamEndedAtCloseGivesEveryBlockBack) {
  zip::ZipReader reader(MakeArchive(0));
  EXPECT_EQ(reader.TrackedBlockCount(), 0u);
  reader.OpenEntry();
  EXPECT_GT(reader.TrackedBlockCount(), 0u);
  std::vector<char> buffer(10240);
  while (reader.ReadEntry(buffer.data(), 10240) == 10240) {
  }
  EXPECT_GT(reader.TrackedBlockCount(), 0u);
  reader.CloseEntry();
  EXPECT_EQ(reader.TrackedBlockCount(), 0u);
}

// Each case leaves the inflate stream un-ended inside a reader that is then destroyed.
TEST_F(ZipAllocationReaderTest, BlocksHeldWhenAReaderGoesAreFreedWithIt) {
  struct Case {
    const char* what;
    std::uint32_t compressedCut;
    int bytesToRead;
  };
  const Case cases[] = {
      {"truncated deflate data fails mid-entry", 16, 1 << 30},
      {"entry left open after part of it", 0, 30000},
      {"entry opened, nothing read", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeArchive(c.compressedCut);
    zip::ZipReader reader(path);
    reader.OpenEntry();
    std::vector<char> buffer(10240);
    try {
      for (int done = 0; done < c.bytesToRead;) {
        const unsigned got = reader.ReadEntry(buffer.data(), 10240);
        if (got == 0) break;
        done += static_cast<int>(got);
      }
      EXPECT_EQ(c.compressedCut, 0u) << "truncated data was read without a failure";
    } catch (const zip::CZipException& e) {
      EXPECT_EQ(e.cause(), zip::CZipException::zlibBufError);
    }
    EXPECT_GT(reader.TrackedBlockCount(), 0u);
  }
}

}  // namespace
