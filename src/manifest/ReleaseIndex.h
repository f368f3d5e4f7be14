// The release index: a text file beside the manifest that gives every entry of the file list
// its installed size and SHA-256, and the patches on offer from older versions of it. The
// manifest names it by size and SHA-256 (manifest/ManifestIndexLine.h), so a signed manifest
// binds it; the site keeps it at BASE/index/<its sha256>.txt and never changes it.
//
// ASCII, every line ended by LF, nothing else on a line than written here, single spaces:
//
//   merovel-index 1
//   release N
//   entry MD5 SIZE SHA256 PATH                 one per file-list entry, in the manifest's order
//   patch FROM-MD5 SIZE SHA256 URL             0 to 8 after their entry
//
// MD5 is the entry's manifest digest, SIZE the installed size, PATH the entry's local path
// bytes as the manifest has them (GBK), with every byte outside 0x21..0x7E and '%' written as
// %XX (uppercase hex). A patch turns the installed file whose MD5 is FROM-MD5 into the entry;
// it is one zstd frame made with that file as its prefix, SIZE and SHA256 its own, URL absolute
// http or https. Digits are decimal without leading zeros, digests lowercase hex.
//
// Reading is strict: one line out of this form and the whole index is unusable, so that a
// launcher either takes all of it or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/TextFields.h"

namespace update {

inline constexpr std::uint64_t kMaxReleaseIndexSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPatchesPerEntry = 8;

struct IndexPatch {
  std::string fromMd5;
  std::uint64_t size = 0;
  std::string sha256, url;
};

struct IndexEntry {
  std::string md5;
  std::uint64_t size = 0;
  std::string sha256;
  std::string path;  // the decoded bytes, as the manifest's entry has them
  std::vector<IndexPatch> patches;
};

struct ReleaseIndex {
  std::uint64_t release = 0;
  std::vector<IndexEntry> entries;

  // The first entry with these path bytes and this MD5, or null. Linear: a pass looks up only
  // the entries it downloads.
  const IndexEntry* Find(std::string_view path, std::string_view md5) const;
};

// Reads `text`. False with `reason` ("line 4: ...") when any of it is out of form; `out` is
// then unspecified.
bool ParseReleaseIndex(std::string_view text, ReleaseIndex& out, std::string& reason);

// The text of `index`, which ParseReleaseIndex reads back to the same values when they are in
// range (digests of the right length, at most 8 patches an entry, absolute URLs...).
std::string EncodeReleaseIndex(const ReleaseIndex& index);

// A path's bytes as the index writes them, and back; false for text not in that form
// (lowercase hex, a byte that needs no escape escaped, a bare byte that needs one).
std::string PercentEncodePath(std::string_view bytes);
bool PercentDecodePath(std::string_view text, std::string& bytes);

}  // namespace update
