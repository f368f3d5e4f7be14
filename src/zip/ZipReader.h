// ZipReader: reads the first entry of a zip archive (PKWARE APPNOTE) from a local file.
//
// It finds the end of central directory record, reads the first central directory record,
// checks the entry's local header against it and delivers the entry's data, stored or
// deflated, keeping a running CRC-32 that is compared with the recorded one at close.
// Scope: one disk; methods 0 and 8; 32-bit sizes and offsets (no ZIP64); of the flags only bit
// 3 (data descriptor) is looked at, so an encrypted entry fails in inflation or at the CRC.
//
// Failures: everything the reader detects is thrown as a CZipException whose fileName is the
// archive's absolute path and whose originFlag is false; the file layer's own failures arrive
// as platform::CFileException, unchanged; exhausted memory as std::bad_alloc. After a throw
// the reader keeps its state (an open entry stays open) and may only be destroyed, which
// releases everything: the entry's buffer, zlib's blocks and the archive file.
//
// One thread at a time; the reader shares nothing with other readers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/CFile.h"
#include "zip/ZipArchiveBase.h"
#include "zip/ZipArchiveState.h"
#include "zip/ZipEntryInfo.h"

namespace zip {

class ZipReader : public ZipArchiveBase {
 public:
  // Opens the archive and makes its first entry current.
  // Throws CFileException when the file cannot be opened; CZipException zipBadArchive when it
  // is not a usable archive: no end record in the last 65535 bytes (or only at position 0), a
  // disk number other than 0, unequal entry counts, a central directory that would end past
  // the end record, a first central record with a wrong signature, or a file too short for
  // what its records claim. A throwing constructor leaves the archive closed.
  explicit ZipReader(const std::string& archivePath);
  ~ZipReader() override;

  // Makes the first central directory record the current entry (reads it again).
  void GoToFirstEntry();

  // Reads the current entry's central record again into `info` (may be null) and its name
  // into `nameBuffer` (may be null); the reader's own state does not change. The name's bytes
  // are taken as they stand. When nameLength < nameBufferSize the name is zero-terminated;
  // otherwise exactly nameBufferSize bytes are stored and no terminator.
  void GetEntryInfo(ZipEntryInfo* info, char* nameBuffer, unsigned nameBufferSize);

  // Prepares the current entry for reading; an entry still open is closed first (which may
  // throw zipCrcMismatch for it). Throws zipBadArchive when the local header disagrees with
  // the central record (signature, method, name length; CRC-32 and sizes unless flag bit 3 is
  // set) or the method is neither 0 nor 8; for a deflated entry, zlib's setup failures as
  // zlibStreamError, zlibMemError or zlibVersionError.
  void OpenEntry();

  // Delivers up to `size` unpacked bytes and returns how many. Fewer than `size` only when the
  // entry's data has ended: its recorded uncompressed size is reached (never exceeded), the
  // deflate stream has ended, or a stored entry's data is used up; after that every call
  // returns 0. Size 0 or a null buffer returns 0 and changes nothing.
  // Throws zipBadCall when no entry is open; zlibDataError for corrupt deflate data,
  // zlibBufError when the compressed bytes end before the deflate stream does, and the
  // other zlib failures by their codes; zipBadArchive when the archive is shorter than the
  // entry's recorded data.
  unsigned ReadEntry(void* buffer, unsigned size);

  // Ends the open entry, if any. When every recorded byte was delivered, the CRC-32 must match
  // (zipCrcMismatch otherwise); when the entry's data ended before its recorded size, the
  // close fails with zipBadArchive. An entry closed before its end is not checked. On a throw
  // the entry stays open.
  void CloseEntry();

  // Closes the open entry (with its checks) and the archive file. If the entry's close
  // throws, the archive stays open until the reader is destroyed.
  void CloseArchive();

  // Closes an unpacked file and stamps it: modification time from `info.modTime` (left alone
  // when 0), access time now, then the attributes `info` records (a Unix-made archive's
  // permission bits, 0777 of them, for a regular file; the DOS read-only bit otherwise).
  // Throws CFileException when closing or setting the times fails; a failure to apply the
  // recorded attributes is ignored. Uses none of a reader's state.
  static void StampExtractedFile(platform::CFile& file, const ZipEntryInfo& info);

 private:
  void OpenArchive(const std::string& path);
  std::uint64_t LocateEndRecord();
  void ReadCentralRecord(ZipEntryInfo& info, std::uint32_t& localOffset, char* nameBuffer,
                         unsigned nameBufferSize);
  static void ConvertEntryTime(ZipEntryInfo& info);
  // Checks the current entry's local header against its central record; returns the length
  // of the header's name and extra field, which lie between the header and the data.
  std::uint32_t CheckLocalHeader();
  // Seeks to `position` and reads exactly `count` bytes; a short read is zipBadArchive.
  void ReadAt(std::uint64_t position, void* buffer, std::size_t count);
  // Reads the next block of compressed bytes once the previous one is used up.
  void RefillInput(ZipReadState& state);

  ZipArchiveState state;
};

}  // namespace zip
