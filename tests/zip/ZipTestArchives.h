// Archives for the zip tests: made by independent tools (Python's zipfile through
// make_zip.py, Info-ZIP zip) or, where a field must be wrong, built byte by byte here.
#pragma once

#include <cstdint>
#include <string>

namespace zip_test {

// Runs `command` under /bin/sh; returns its exit status (-1 when it could not run).
int Shell(const std::string& command);

// A make_zip.py command line writing `out`; `out` and `arguments` are shell text, used as
// they stand.
std::string PythonZip(const std::string& out, const std::string& arguments);

// `text` in single quotes for the shell.
std::string Quote(const std::string& text);

// Reproducible content: text that deflates well, and bytes that do not.
std::string SampleText(std::size_t size);
std::string RandomBytes(std::size_t size, std::uint32_t seed);

std::uint32_t Crc32(const std::string& data);
// Raw deflate data (no zlib header), as a zip entry holds it.
std::string RawDeflate(const std::string& data);

// One entry's archive laid out byte by byte: optional stub, local header, data, central
// record, end record, comment. Every field is right until a test patches it; the positions
// say where each record starts.
struct ByteArchive {
  struct Entry {
    std::string name = "payload.bin";
    std::string content = "stored content";  // the unpacked bytes
    std::uint16_t method = 0;                // 8 stores RawDeflate(content)
    std::uint16_t flags = 0;
    std::uint32_t dosDateTime = 0x52A46000;  // 2021-05-04 12:00:00
    std::uint16_t versionMadeBy = 0x0314;    // made on Unix
    std::uint32_t externalAttributes = 0100644u << 16;
  };

  explicit ByteArchive(const Entry& entry, const std::string& stub = "",
                       const std::string& comment = "");

  std::string bytes;
  std::size_t localPos = 0;  // local file header
  std::size_t dataPos = 0;   // the entry's data
  std::size_t dataSize = 0;
  std::size_t centralPos = 0;  // central directory record
  std::size_t endPos = 0;      // end of central directory record

  void Put16(std::size_t at, std::uint16_t value);
  void Put32(std::size_t at, std::uint32_t value);
  // The same field in the local header and the central record (by their offsets).
  void PutBoth32(std::size_t localOffset, std::size_t centralOffset, std::uint32_t value);
  // Writes the bytes to `path` and returns it.
  std::string Save(const std::string& path) const;
};

// Field offsets inside the records.
namespace local {
inline constexpr std::size_t signature = 0, flags = 6, method = 8, crc = 14, compressedSize = 18,
                             uncompressedSize = 22, nameLength = 26;
}
namespace central {
inline constexpr std::size_t signature = 0, versionMadeBy = 4, flags = 8, method = 10, crc = 16,
                             compressedSize = 20, uncompressedSize = 24, nameLength = 28,
                             externalAttributes = 38, localOffset = 42;
}
namespace endrecord {
inline constexpr std::size_t signature = 0, diskNumber = 4, centralDirDisk = 6, entriesOnDisk = 8,
                             totalEntries = 10, centralDirSize = 12, centralDirOffset = 16;
}

}  // namespace zip_test
