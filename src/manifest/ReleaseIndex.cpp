#include "manifest/ReleaseIndex.h"

#include "digest/HexText.h"
#include "manifest/TextFields.h"

namespace update {

namespace {

constexpr std::string_view kFirstLine = "merovel-index 1";
constexpr std::string_view kReleaseKey = "release ";
constexpr std::string_view kEntryKey = "entry ";
constexpr std::string_view kPatchKey = "patch ";

bool NeedsEscape(unsigned char byte) { return byte < 0x21 || byte > 0x7e || byte == '%'; }

int UpperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits `line` at single spaces into exactly `count` non-empty fields.
bool SplitFields(std::string_view line, std::string_view* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t space = i + 1 < count ? line.find(' ') : line.size();
    if (space == std::string_view::npos || space == 0) return false;
    fields[i] = line.substr(0, space);
    line.remove_prefix(i + 1 < count ? space + 1 : space);
  }
  return line.empty() && fields[count - 1].find(' ') == std::string_view::npos;
}

std::string LineReason(std::size_t number, std::string_view what) {
  return "line " + std::to_string(number) + ": " + std::string(what);
}

}  // namespace

std::string PercentEncodePath(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      text += '%';
      digest::AppendHex(text, &byte, 1, digest::HexLetters::Upper);
    } else {
      text += c;
    }
  }
  return text;
}

bool PercentDecodePath(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte != '%') {
      if (NeedsEscape(byte)) return false;
      bytes += text[at];
      continue;
    }
    if (at + 2 >= text.size()) return false;
    const int high = UpperHexValue(text[at + 1]);
    const int low = UpperHexValue(text[at + 2]);
    if (high < 0 || low < 0) return false;
    const auto decoded = static_cast<unsigned char>(high << 4 | low);
    // One spelling per path: a byte that needs no escape is never escaped.
    if (!NeedsEscape(decoded)) return false;
    bytes += static_cast<char>(decoded);
    at += 2;
  }
  return true;
}

const IndexEntry* ReleaseIndex::Find(std::string_view path, std::string_view md5) const {
  for (const IndexEntry& entry : entries) {
    if (entry.path == path && entry.md5 == md5) return &entry;
  }
  return nullptr;
}

namespace {

bool IsPrintableAscii(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) return false;
  }
  return true;
}

bool ParseEntryLine(std::string_view line, std::size_t number, ReleaseIndex& out,
                    std::string& reason) {
  std::string_view fields[4];
  IndexEntry entry;
  if (!SplitFields(line.substr(kEntryKey.size()), fields, 4) || !IsMd5Text(fields[0]) ||
      !ParseDecimal(fields[1], entry.size) || !IsSha256Text(fields[2]) ||
      !PercentDecodePath(fields[3], entry.path)) {
    reason = LineReason(number, "is not \"entry MD5 SIZE SHA256 PATH\"");
    return false;
  }
  entry.md5 = std::string(fields[0]);
  entry.sha256 = std::string(fields[2]);
  out.entries.push_back(std::move(entry));
  return true;
}

// A patch belongs to the entry above it, so its limits are that entry's.
bool ParsePatchLine(std::string_view line, std::size_t number, ReleaseIndex& out,
                    std::string& reason) {
  std::string_view fields[4];
  IndexPatch patch;
  if (!SplitFields(line.substr(kPatchKey.size()), fields, 4) || !IsMd5Text(fields[0]) ||
      !ParseDecimal(fields[1], patch.size) || patch.size == 0 || !IsSha256Text(fields[2]) ||
      !IsAbsoluteHttpUrl(fields[3])) {
    reason = LineReason(number, "is not \"patch FROM-MD5 SIZE SHA256 URL\"");
    return false;
  }
  if (out.entries.empty()) {
    reason = LineReason(number, "a patch before any entry");
    return false;
  }
  IndexEntry& entry = out.entries.back();
  if (entry.patches.size() == kMaxPatchesPerEntry) {
    reason = LineReason(number, "more than 8 patches for one entry");
    return false;
  }
  for (const IndexPatch& earlier : entry.patches) {
    if (earlier.fromMd5 == fields[0]) {
      reason = LineReason(number, "a second patch from the same MD5");
      return false;
    }
  }
  patch.fromMd5 = std::string(fields[0]);
  patch.sha256 = std::string(fields[2]);
  patch.url = std::string(fields[3]);
  entry.patches.push_back(std::move(patch));
  return true;
}

// The header is the first two lines; every later line is an entry or a patch.
bool ParseIndexLine(std::string_view line, std::size_t number, ReleaseIndex& out,
                    std::string& reason) {
  if (!IsPrintableAscii(line)) {
    reason = LineReason(number, "holds a byte that is not printable ASCII");
    return false;
  }
  if (number == 1) {
    if (line == kFirstLine) return true;
    reason = LineReason(number, "is not \"merovel-index 1\"");
    return false;
  }
  if (number == 2) {
    if (line.starts_with(kReleaseKey) &&
        ParseReleaseNumber(line.substr(kReleaseKey.size()), out.release)) {
      return true;
    }
    reason = LineReason(number, "is not \"release N\"");
    return false;
  }
  if (line.starts_with(kEntryKey)) return ParseEntryLine(line, number, out, reason);
  if (line.starts_with(kPatchKey)) return ParsePatchLine(line, number, out, reason);
  reason = LineReason(number, "is neither an entry nor a patch");
  return false;
}

}  // namespace

bool ParseReleaseIndex(std::string_view text, ReleaseIndex& out, std::string& reason) {
  out = ReleaseIndex{};
  if (text.size() > kMaxReleaseIndexSize) {
    reason = "larger than " + std::to_string(kMaxReleaseIndexSize) + " bytes";
    return false;
  }
  if (text.empty() || text.back() != '\n') {
    reason = "does not end with a line feed";
    return false;
  }
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!ParseIndexLine(line, ++number, out, reason)) return false;
  }
  if (number < 2) {
    reason = "has no release line";
    return false;
  }
  return true;
}

namespace {

// One entry or patch line: the key, a digest, a size, a SHA-256 and the last field.
void AppendRecord(std::string& text, std::string_view key, std::string_view md5, std::uint64_t size,
                  std::string_view sha256, std::string_view last) {
  text += key;
  text += md5;
  text += ' ';
  text += std::to_string(size);
  text += ' ';
  text += sha256;
  text += ' ';
  text += last;
  text += '\n';
}

}  // namespace

std::string EncodeReleaseIndex(const ReleaseIndex& index) {
  std::string text(kFirstLine);
  text += '\n';
  text += kReleaseKey;
  text += std::to_string(index.release);
  text += '\n';
  for (const IndexEntry& entry : index.entries) {
    AppendRecord(text, kEntryKey, entry.md5, entry.size, entry.sha256,
                 PercentEncodePath(entry.path));
    for (const IndexPatch& patch : entry.patches) {
      AppendRecord(text, kPatchKey, patch.fromMd5, patch.size, patch.sha256, patch.url);
    }
  }
  return text;
}

}  // namespace update
