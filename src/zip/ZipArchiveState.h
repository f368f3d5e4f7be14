// What a ZipReader knows about its archive: the end record's figures, where the current entry
// is, and the entry open for reading.
//
// Offsets taken from the archive are 32-bit; file positions are 64-bit so that adding
// `bytesBefore` can never wrap around. Owned by the reader; used by its thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/CFile.h"
#include "zip/ZipEntryInfo.h"
#include "zip/ZipReadState.h"

namespace zip {

struct ZipArchiveState {
  platform::CFile archive;       // the archive, open for reading
  std::uint32_t entryCount = 0;  // entries on this disk; kept, not used further
  // Bytes ahead of the archive proper (a program stub): end record position - (central
  // directory offset + size). Added to every offset from the archive before seeking.
  std::uint64_t bytesBefore = 0;
  std::uint32_t centralRecordPos = 0;   // the current entry's central record, without bytesBefore
  bool entryValid = false;              // a current entry has been read
  std::uint32_t centralDirSize = 0;     // size of the central directory
  std::uint32_t centralDirOffset = 0;   // its offset, without bytesBefore
  ZipEntryInfo current;                 // the current entry
  std::uint32_t localHeaderOffset = 0;  // the current entry's local header, without bytesBefore
  std::unique_ptr<ZipReadState> readState;  // the entry open for reading; null when none
};

}  // namespace zip
