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
#include <vector>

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

// Writes a cache record by record, for callers whose records are not in one map.
class DigestCacheWriter {
 public:
  // `count` records follow, whose keys take `keyBytes` in all: the bytes are made at their
  // final size at once (grown by doubling, a cache of many thousand files would take up to
  // three times its size at the end of a start).
  DigestCacheWriter(const DigestCacheHeader& header, std::size_t count, std::size_t keyBytes);
  void Add(std::string_view key, const DigestRecord& record);
  // The whole cache, with its checksum. Add must have been called `count` times.
  std::string Finish();

 private:
  std::string out_;
};

// A cache read in place: it keeps the cache's bytes and finds a record by its key in them, so
// that the records of a large installation take hardly more than the file itself (decoded into
// a map, they would take twice as much again).
class DigestCacheView {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Takes `bytes` when they are a whole cache of this version, and reads its header. False,
  // with the view and `header` left empty, otherwise.
  bool Open(std::string bytes, DigestCacheHeader& header);
  void Clear();

  // The records, each key once (of two records with one key, the later counts).
  std::size_t Size() const { return offsets_.size(); }
  // The index of the record with `key`, or npos.
  std::size_t Find(std::string_view key) const;
  std::string_view Key(std::size_t index) const;
  DigestRecord Record(std::size_t index) const;

 private:
  std::string_view KeyAt(std::uint32_t offset) const;

  std::string bytes_;
  // Where each record starts in bytes_, ordered by key.
  std::vector<std::uint32_t> offsets_;
};

// Reads `bytes` into `header` and `records` (both replaced). False when they are no whole
// cache of this version, and then both are left empty.
bool DecodeDigestCache(std::string_view bytes, DigestCacheHeader& header, DigestRecords& records);

// The 16 bytes of a digest text of 32 lowercase hexadecimal characters, the only form the
// launcher computes. False for any other text, which then matches no file.
bool DigestTextToBytes(std::string_view text, Md5Bytes& bytes);
std::string DigestBytesToText(const Md5Bytes& bytes);

}  // namespace update
