// One zip entry as its central directory record describes it.
//
// The fourteen numbers are kept 32-bit unsigned whatever their width in the archive, so the
// record compares and copies without surprises. A plain value; any thread may use it.
#pragma once

#include <cstdint>

namespace zip {

struct ZipEntryInfo {
  std::uint32_t versionMadeBy = 0;       // high byte: the host system (3 is Unix)
  std::uint32_t versionNeeded = 0;       // version needed to extract
  std::uint32_t flags = 0;               // general purpose bits; bit 3: data descriptor
  std::uint32_t method = 0;              // 0 stored, 8 deflated; anything else is refused
  std::uint32_t dosDateTime = 0;         // DOS time in the low 16 bits, DOS date in the high
  std::uint32_t crc = 0;                 // CRC-32 of the unpacked data
  std::uint32_t compressedSize = 0;      // bytes of the entry's data in the archive
  std::uint32_t uncompressedSize = 0;    // bytes once unpacked
  std::uint32_t nameLength = 0;          // bytes of the stored name
  std::uint32_t extraLength = 0;         // bytes of the extra field (never read)
  std::uint32_t commentLength = 0;       // bytes of the entry comment (never read)
  std::uint32_t diskNumberStart = 0;     // not examined
  std::uint32_t internalAttributes = 0;  // internal file attributes
  std::uint32_t externalAttributes = 0;  // DOS attribute bits low; a Unix file mode high
  // dosDateTime as a calendar time (seconds since 1970-01-01 00:00 UTC), the wall-clock moment
  // taken in the local time zone. 0 when the conversion cannot represent it.
  std::int64_t modTime = 0;
};

// The host system in versionMadeBy's high byte for archives made on Unix.
inline constexpr std::uint32_t kHostUnix = 3;

}  // namespace zip
