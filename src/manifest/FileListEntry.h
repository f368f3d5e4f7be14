// One entry of the manifest's file list: which file, what its content must digest to, and
// where to fetch it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace update {

struct FileListEntry {
  // Capacities in characters. A token longer than its field makes the line no entry at all:
  // a cut path or address would name another file, and a cut digest would never match.
  static constexpr std::size_t kDigestCapacity = 51;
  static constexpr std::size_t kPathCapacity = 255;
  static constexpr std::size_t kUrlCapacity = 255;

  std::string ExpectedDigest;  // MD5 of the file as installed (of the unpacked file for a
                               // zip download); compared as text with the lowercase digest
  std::string LocalPath;       // relative to the program folder, `\` or `/` separators
  std::string Url;             // download address; ".zip" or "k7v" in it means an archive
};

// Why SplitEntryLine took a line, or did not.
enum class EntrySplit {
  Ok,
  TooFewTokens,   // fewer than three tokens (a line of white space has none)
  DigestTooLong,  // first token longer than kDigestCapacity
  PathTooLong,    // second token longer than kPathCapacity
  UrlTooLong,     // third token longer than kUrlCapacity
};

// Splits an entry line into its first three tokens. White space (blank, tab, vertical tab,
// form feed, CR, LF) separates tokens, in any amount, and is skipped at the start; tokens after
// the third are ignored. Only on Ok is `entry` replaced; otherwise it is left as it was, so a
// skipped line never mixes with the entry before it.
// Pure; any thread may call it.
EntrySplit SplitEntryLine(std::string_view line, FileListEntry& entry);

// A short English description of a result other than Ok, for the publisher's tool.
const char* DescribeEntrySplit(EntrySplit result);

}  // namespace update
