#include "zip/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "zip/CZipException.h"

namespace zip {

namespace {

constexpr std::uint32_t kCentralRecordSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;      // without the comment
constexpr std::size_t kCentralRecordSize = 46;  // without name, extra field and comment
constexpr std::uint32_t kLocalHeaderSize = 30;  // without name and extra field
constexpr std::uint32_t kDataDescriptorFlag = 0x0008;
constexpr std::uint32_t kMethodStored = 0;
constexpr std::uint32_t kMethodDeflated = 8;

// The end record is looked for no further back than this from the end of the file, in blocks
// of kEndSearchStep bytes that overlap by 4 so that a signature across a block edge is seen.
constexpr std::uint64_t kEndSearchReach = 0xffff;
constexpr std::uint64_t kEndSearchStep = 1024;

// Reads the little-endian fields of a record that was read whole, in order.
class FieldCursor {
 public:
  explicit FieldCursor(const unsigned char* bytes) : at_(bytes) {}

  std::uint32_t U16() {
    const std::uint32_t value = at_[0] + 256u * at_[1];
    at_ += 2;
    return value;
  }
  std::uint32_t U32() {
    const std::uint32_t low = U16();
    return low + 65536u * U16();
  }

 private:
  const unsigned char* at_;
};

}  // namespace

ZipReader::ZipReader(const std::string& archivePath) {
  file = &state.archive;
  originFlag = false;
  OpenArchive(archivePath);
}

// The state record goes first: the open entry's stream is ended (giving zlib's blocks back to
// the base's list) and its buffer freed, then the archive file closed. The base goes last.
ZipReader::~ZipReader() = default;

void ZipReader::ReadAt(std::uint64_t position, void* buffer, std::size_t count) {
  state.archive.SeekFromStart(position);
  // Past the end of the file a read comes back short without an error; whatever a record
  // claims beyond that point does not exist.
  if (state.archive.Read(buffer, count) != count) Raise(ZIP_BAD_ARCHIVE);
}

void ZipReader::OpenArchive(const std::string& path) {
  if (!IsArchiveClosed()) return;
  state.archive.Open(path, platform::CFile::modeRead);

  const std::uint64_t endPos = LocateEndRecord();
  std::array<unsigned char, kEndRecordSize> record;
  ReadAt(endPos, record.data(), record.size());
  FieldCursor in(record.data());
  in.U32();  // the signature the search found
  const std::uint32_t diskNumber = in.U16();
  const std::uint32_t centralDirDisk = in.U16();
  state.entryCount = in.U16();
  const std::uint32_t totalEntries = in.U16();
  if (totalEntries != state.entryCount || centralDirDisk != 0 || diskNumber != 0) {
    Raise(ZIP_BAD_ARCHIVE);
  }
  state.centralDirSize = in.U32();
  state.centralDirOffset = in.U32();
  // The comment's length follows; the comment itself is never read.
  // In 64 bits: offsets whose 32-bit sum wraps around describe no archive.
  if (endPos < std::uint64_t{state.centralDirOffset} + state.centralDirSize) {
    Raise(ZIP_BAD_ARCHIVE);
  }
  state.bytesBefore = endPos - state.centralDirSize - state.centralDirOffset;
  GoToFirstEntry();
}

std::uint64_t ZipReader::LocateEndRecord() {
  const std::uint64_t size = state.archive.GetLength();
  const std::uint64_t maxBack = std::min(kEndSearchReach, size);
  std::array<unsigned char, kEndSearchStep + 4> block;
  std::uint64_t back = 4;
  // Position 0 doubles as "not found": a record there would describe an archive without
  // entries, which is no use either.
  std::uint64_t found = 0;
  while (back < maxBack && found == 0) {
    back = std::min(back + kEndSearchStep, maxBack);
    const std::uint64_t readPos = size - back;
    const std::size_t readSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - readPos, block.size()));
    ReadAt(readPos, block.data(), readSize);
    // From the block's end, so the record nearest the end of the file wins.
    for (std::size_t i = readSize - 4 + 1; i-- > 0;) {
      if (block[i] == 0x50 && block[i + 1] == 0x4B && block[i + 2] == 0x05 &&
          block[i + 3] == 0x06) {
        found = readPos + i;
        break;
      }
    }
  }
  if (found == 0) Raise(ZIP_BAD_ARCHIVE);
  return found;
}

void ZipReader::GoToFirstEntry() {
  state.centralRecordPos = state.centralDirOffset;
  ZipEntryInfo first;
  std::uint32_t localOffset = 0;
  ReadCentralRecord(first, localOffset, nullptr, 0);
  state.current = first;
  state.localHeaderOffset = localOffset;
  state.entryValid = true;
}

void ZipReader::GetEntryInfo(ZipEntryInfo* info, char* nameBuffer, unsigned nameBufferSize) {
  ZipEntryInfo scratch;
  std::uint32_t discarded = 0;
  ReadCentralRecord(info != nullptr ? *info : scratch, discarded, nameBuffer, nameBufferSize);
}

void ZipReader::ReadCentralRecord(ZipEntryInfo& info, std::uint32_t& localOffset, char* nameBuffer,
                                  unsigned nameBufferSize) {
  const std::uint64_t recordPos = state.bytesBefore + state.centralRecordPos;
  std::array<unsigned char, kCentralRecordSize> record;
  ReadAt(recordPos, record.data(), record.size());
  FieldCursor in(record.data());
  if (in.U32() != kCentralRecordSignature) Raise(ZIP_BAD_ARCHIVE);
  info.versionMadeBy = in.U16();
  info.versionNeeded = in.U16();
  info.flags = in.U16();
  info.method = in.U16();
  info.dosDateTime = in.U32();
  ConvertEntryTime(info);
  info.crc = in.U32();
  info.compressedSize = in.U32();
  info.uncompressedSize = in.U32();
  info.nameLength = in.U16();
  info.extraLength = in.U16();
  info.commentLength = in.U16();
  info.diskNumberStart = in.U16();
  info.internalAttributes = in.U16();
  info.externalAttributes = in.U32();
  localOffset = in.U32();

  if (nameBuffer == nullptr) return;
  std::size_t count = nameBufferSize;
  if (info.nameLength < nameBufferSize) {
    nameBuffer[info.nameLength] = '\0';
    count = info.nameLength;
  }
  if (info.nameLength > 0 && nameBufferSize > 0) {
    ReadAt(recordPos + kCentralRecordSize, nameBuffer, count);
  }
}

void ZipReader::ConvertEntryTime(ZipEntryInfo& info) {
  const std::uint32_t date = info.dosDateTime >> 16;
  const std::uint32_t time = info.dosDateTime & 0xFFFF;
  std::tm local{};
  local.tm_sec = static_cast<int>(2 * (time & 0x1F));
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_year = static_cast<int>(80 + (date >> 9));
  local.tm_isdst = -1;  // the zone's rules for that date decide
  // mktime normalises fields out of range (month 0 is December of the year before, day 0 the
  // last day of the month before) rather than rejecting them. A moment it cannot represent
  // becomes 0, which the stamping takes as "no time": the file keeps the moment it was written.
  const std::time_t calendar = std::mktime(&local);
  info.modTime = calendar == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(calendar);
}

std::uint32_t ZipReader::CheckLocalHeader() {
  const ZipEntryInfo& current = state.current;
  std::array<unsigned char, kLocalHeaderSize> header;
  ReadAt(state.bytesBefore + state.localHeaderOffset, header.data(), header.size());
  FieldCursor in(header.data());
  if (in.U32() != kLocalHeaderSignature) Raise(ZIP_BAD_ARCHIVE);
  in.U16();  // version needed to extract
  const std::uint32_t flags = in.U16();
  if (in.U16() != current.method) Raise(ZIP_BAD_ARCHIVE);
  if (current.method != kMethodStored && current.method != kMethodDeflated) {
    Raise(ZIP_BAD_ARCHIVE);
  }
  in.U32();  // time and date: the central record's rule
  // With a data descriptor the local header may carry zeros; the central record's values rule.
  const bool descriptor = (flags & kDataDescriptorFlag) != 0;
  if (in.U32() != current.crc && !descriptor) Raise(ZIP_BAD_ARCHIVE);
  if (in.U32() != current.compressedSize && !descriptor) Raise(ZIP_BAD_ARCHIVE);
  if (in.U32() != current.uncompressedSize && !descriptor) Raise(ZIP_BAD_ARCHIVE);
  // The name's length places the data, so it must agree even with a data descriptor.
  const std::uint32_t nameLength = in.U16();
  if (nameLength != current.nameLength) Raise(ZIP_BAD_ARCHIVE);
  const std::uint32_t extraLength = in.U16();
  return nameLength + extraLength;
}

void ZipReader::OpenEntry() {
  if (!state.entryValid) Raise(ZIP_BAD_CALL);
  if (state.readState) CloseEntry();

  const std::uint32_t headerExtra = CheckLocalHeader();

  auto entry = std::make_unique<ZipReadState>();
  entry->inputBuffer = std::make_unique<unsigned char[]>(kInputBlockSize);
  entry->expectedCrc = state.current.crc;
  entry->method = state.current.method;
  entry->bytesBefore = state.bytesBefore;
  if (entry->method != kMethodStored) {
    // The stream's owner ends it whenever the entry goes, which gives zlib's blocks back; the
    // base's list records them meanwhile and frees any the stream did not return.
    const int result = entry->stream.InitRaw(&ZipArchiveBase::ZipAlloc, &ZipArchiveBase::ZipFree,
                                             AllocationOpaque());
    if (result != Z_OK) RaiseIfError(result);
  }
  entry->compressedLeft = state.current.compressedSize;
  entry->uncompressedLeft = state.current.uncompressedSize;
  entry->archivePos = std::uint64_t{state.localHeaderOffset} + kLocalHeaderSize + headerExtra;
  entry->stream->avail_in = 0;
  state.readState = std::move(entry);
}

void ZipReader::RefillInput(ZipReadState& entry) {
  if (entry.stream->avail_in != 0 || entry.compressedLeft == 0) return;
  const std::uint32_t count = std::min(entry.compressedLeft, kInputBlockSize);
  ReadAt(entry.archivePos + entry.bytesBefore, entry.inputBuffer.get(), count);
  entry.archivePos += count;
  entry.compressedLeft -= count;
  entry.stream->next_in = entry.inputBuffer.get();
  entry.stream->avail_in = count;
}

unsigned ZipReader::ReadEntry(void* buffer, unsigned size) {
  if (!state.readState) Raise(ZIP_BAD_CALL);
  if (size == 0 || buffer == nullptr) return 0;
  ZipReadState& entry = *state.readState;
  auto* out = static_cast<unsigned char*>(buffer);
  // Never past the recorded size, whatever the data holds beyond it.
  unsigned room = std::min(size, entry.uncompressedLeft);
  unsigned count = 0;
  while (room > 0 && !entry.dataEnded) {
    RefillInput(entry);
    unsigned produced = 0;
    int result = Z_OK;
    if (entry.method == kMethodStored) {
      if (entry.stream->avail_in == 0) {
        // The two recorded sizes disagree: nothing is left to copy. The read ends here and
        // the close reports the shortfall.
        entry.dataEnded = true;
        break;
      }
      produced = std::min(room, entry.stream->avail_in);
      std::memcpy(out, entry.stream->next_in, produced);
      entry.stream->next_in += produced;
      entry.stream->avail_in -= produced;
      entry.stream->total_out += produced;
    } else {
      entry.stream->next_out = out;
      entry.stream->avail_out = room;
      const uLong before = entry.stream->total_out;
      result = inflate(entry.stream.get(), Z_SYNC_FLUSH);
      produced = static_cast<unsigned>(entry.stream->total_out - before);
    }
    entry.crc = static_cast<std::uint32_t>(crc32(entry.crc, out, produced));
    entry.uncompressedLeft -= produced;
    room -= produced;
    out += produced;
    count += produced;
    if (result == Z_STREAM_END) {
      entry.dataEnded = true;
      break;
    }
    // Out of compressed bytes before the deflate stream ends, inflate can make no progress
    // and says Z_BUF_ERROR: the entry's data is truncated.
    RaiseIfError(result);
  }
  return count;
}

void ZipReader::CloseEntry() {
  if (!state.readState) return;
  const ZipReadState& entry = *state.readState;
  if (entry.uncompressedLeft == 0 && entry.crc != entry.expectedCrc) Raise(ZIP_CRC_MISMATCH);
  // Data that ended short of its recorded size went unchecked: report it rather than pass a
  // truncated entry as complete.
  if (entry.dataEnded && entry.uncompressedLeft > 0) Raise(ZIP_BAD_ARCHIVE);
  state.readState.reset();
}

void ZipReader::CloseArchive() {
  if (IsArchiveClosed()) return;
  CloseEntry();
  state.archive.Close();
}

}  // namespace zip
