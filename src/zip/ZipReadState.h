// The state of the one entry a ZipReader has open for reading.
//
// The entry's data is streamed: compressed bytes are read in blocks of at most
// kInputBlockSize into `inputBuffer` and unpacked straight into the caller's buffer, so memory
// stays one input block and zlib's 32 KiB window however large the entry is. The trade-off is
// a seek and a read per block instead of mapping the archive; a 16 KiB block keeps the system
// calls well below the cost of inflating and checksumming the data.
//
// Owned by the reader; used by the reader's thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "zip/InflateStream.h"

namespace zip {

// Compressed bytes read from the archive per refill.
inline constexpr std::uint32_t kInputBlockSize = 16384;

struct ZipReadState {
  std::unique_ptr<unsigned char[]> inputBuffer;  // kInputBlockSize bytes read from the archive
  InflateStream stream;                // inflate stream; for a stored entry only its cursors
  std::uint64_t archivePos = 0;        // offset of the next compressed byte, without bytesBefore
  std::uint32_t crc = 0;               // running CRC-32 of the bytes delivered so far
  std::uint32_t expectedCrc = 0;       // the central record's CRC-32
  std::uint32_t compressedLeft = 0;    // compressed bytes not yet read from the archive
  std::uint32_t uncompressedLeft = 0;  // bytes not yet delivered; a read never goes past it
  std::uint32_t method = 0;            // 0 stored or 8 deflated
  std::uint64_t bytesBefore = 0;       // copy of the archive's bytesBefore, added before each seek
  // The entry's data has ended: the deflate stream reached its end, or a stored entry's
  // compressed bytes ran out. Every later read returns 0, and closing an entry whose data
  // ended before uncompressedLeft reached 0 is a failure (the archive's sizes are wrong).
  bool dataEnded = false;
};

}  // namespace zip
