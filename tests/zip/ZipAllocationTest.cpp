// zlib's blocks belong to the reader: recorded while zlib holds them, given back when the
// entry's stream ends, and none of them outlives the reader, however the entry ended.
#include "zip/ZipArchiveBase.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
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

// What a caller sees of zlib's memory: nothing of it outlives a reader, whether the entry was
// read and closed, abandoned after a failure, or left open when the reader went. A reader that
// kept zlib's state would hold some 7 KB each, and its window 32 KB more, so many readers in a
// row show it in the heap in use; the sanitizer build's leak check says the same block by block.
TEST(ZipAllocationReaderTest, NoReaderLeavesZlibMemoryBehind) {
  struct Case {
    const char* what;
    std::uint32_t compressedCut;  // bytes taken off the recorded compressed size
    int bytesToRead;
    bool close;
  };
  const Case cases[] = {
      {"entry read whole and closed", 0, 1 << 30, true},
      {"truncated deflate data fails mid-entry", 16, 1 << 30, false},
      {"entry left open after part of it", 0, 30000, false},
      {"entry opened, nothing read", 0, 0, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A deflated entry large enough to need several input blocks and zlib's whole window.
    ByteArchive::Entry entry;
    entry.content = zip_test::SampleText(200000);
    entry.method = 8;
    ByteArchive archive(entry);
    if (c.compressedCut > 0) {
      archive.PutBoth32(zip_test::local::compressedSize, zip_test::central::compressedSize,
                        static_cast<std::uint32_t>(archive.dataSize - c.compressedCut));
    }
    const std::string path = archive.Save(dir / "a.zip");

    std::vector<char> buffer(10240);
    auto useOneReader = [&] {
      zip::ZipReader reader(path);
      reader.OpenEntry();
      try {
        for (int done = 0; done < c.bytesToRead;) {
          const unsigned got = reader.ReadEntry(buffer.data(), 10240);
          if (got == 0) break;
          done += static_cast<int>(got);
        }
        EXPECT_EQ(c.compressedCut, 0u) << "truncated data was read without a failure";
        if (c.close) reader.CloseEntry();
      } catch (const zip::CZipException& e) {
        EXPECT_EQ(e.cause(), zip::CZipException::zlibBufError);
      }
    };
    useOneReader();  // whatever is allocated once and kept (the test's own state) comes first
    const auto inUse = [] {
      const struct mallinfo2 heap = ::mallinfo2();
      return heap.uordblks + heap.hblkhd;
    };
    const std::size_t before = inUse();
    for (int round = 0; round < 100; ++round) useOneReader();
    const std::size_t after = inUse();
    EXPECT_LT(after, before + 256 * 1024) << "100 readers left " << (after - before) << " bytes";
  }
}

}  // namespace
