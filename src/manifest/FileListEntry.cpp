#include "manifest/FileListEntry.h"

namespace update {

namespace {

// The white space of the runtime's "%s" scan in the C locale. Bytes of 0x80 and above (GBK
// lead and trail bytes among them) are never white space.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The next token of `line` from `position`, which moves past it; empty when none is left.
std::string_view NextToken(std::string_view line, std::size_t& position) {
  while (position < line.size() && IsWhiteSpace(line[position])) ++position;
  const std::size_t start = position;
  while (position < line.size() && !IsWhiteSpace(line[position])) ++position;
  return line.substr(start, position - start);
}

}  // namespace

EntrySplit SplitEntryLine(std::string_view line, FileListEntry& entry) {
  std::size_t position = 0;
  const std::string_view digest = NextToken(line, position);
  const std::string_view path = NextToken(line, position);
  const std::string_view url = NextToken(line, position);
  if (url.empty()) return EntrySplit::TooFewTokens;
  if (digest.size() > FileListEntry::kDigestCapacity) return EntrySplit::DigestTooLong;
  if (path.size() > FileListEntry::kPathCapacity) return EntrySplit::PathTooLong;
  if (url.size() > FileListEntry::kUrlCapacity) return EntrySplit::UrlTooLong;
  entry.ExpectedDigest.assign(digest);
  entry.LocalPath.assign(path);
  entry.Url.assign(url);
  return EntrySplit::Ok;
}

const char* DescribeEntrySplit(EntrySplit result) {
  switch (result) {
    case EntrySplit::Ok: return "an entry";
    case EntrySplit::TooFewTokens: return "fewer than three tokens (digest, local path, address)";
    case EntrySplit::DigestTooLong: return "digest longer than 51 characters";
    case EntrySplit::PathTooLong: return "local path longer than 255 characters";
    case EntrySplit::UrlTooLong: return "address longer than 255 characters";
  }
  return "unknown";
}

}  // namespace update
