// The bytes of the digest cache (data\launcher.digests): for each installed file its identity
// and MD5 as a pass found them, for the program folder it was written for. A cache that is cut
// short, changed by a single bit, of another version or padded is refused whole, never read in
// part: the pass then reads every file.
//
// Layout, integers little-endian:
//   16 bytes   "merovel digests\n"
//   u32        format version, 1
//   u32 + text the program folder the cache was written for
//   u64, u64   that folder's volume and file id
//   i64        when the last full verification ended: seconds since 1970, by the wall clock
//   u32        the number of records, then each record:
//     u16 + text  its key (a local path in the system's form)
//     u64, i64, i64, u64, u64  the file's size, modified and changed times (ns), volume, file id
//     u8          flags: 1 = racy (its times were too close to the pass that recorded it)
//     16 bytes    the file's MD5
//   16 bytes   the MD5 of every byte before it
//
// Pure; any thread may call these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/FileIdentity.h"

namespace update {

using Md5Bytes = std::array<unsigned char, 16>;

struct DigestRecord {
  platform::FileIdentity identity;
  Md5Bytes md5{};
  // The file's times were not clearly older than the start of the pass that read it: a change
  // made in that same instant would leave them as they are, so the next start reads it again.
  bool racy = false;
};

struct DigestCacheHeader {
  std::string folder;              // the program folder, as the pass names it
  std::uint64_t folderVolume = 0;  // and its identity, so that a copy of the folder is not it
  std::uint64_t folderFile = 0;
  std::int64_t lastFullVerification = 0;  // seconds since 1970; 0 for never
};

using DigestRecords = std::unordered_map<std::string, DigestRecord>;

// The cache's bytes for `header` and `records`.
std::string EncodeDigestCache(const DigestCacheHeader& header, const DigestRecords& records);

// Reads `bytes` into `header` and `records` (both replaced). False when they are no whole
// cache of this version, and then both are left empty.
bool DecodeDigestCache(std::string_view bytes, DigestCacheHeader& header, DigestRecords& records);

// The 16 bytes of a digest text of 32 lowercase hexadecimal characters, the only form the
// launcher computes. False for any other text, which then matches no file.
bool DigestTextToBytes(std::string_view text, Md5Bytes& bytes);
std::string DigestBytesToText(const Md5Bytes& bytes);

}  // namespace update
