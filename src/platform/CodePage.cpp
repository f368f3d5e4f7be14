#include "platform/CodePage.h"

namespace platform {

CodePage ActiveCodePage() { return CodePage::Utf8; }

std::size_t CharLength(std::string_view text, std::size_t pos, CodePage cp) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  if (cp == CodePage::SingleByte) {
    // One byte a character.
  } else if (cp == CodePage::Gbk) {
    // The trail byte may be 0x5C, the backslash, but never below 0x40: a lead byte before a
    // '/' or '.' is malformed and stands alone, so the byte after it is still seen.
    if (lead >= 0x81 && lead <= 0xFE && pos + 1 < text.size()) {
      const auto trail = static_cast<unsigned char>(text[pos + 1]);
      if (trail >= 0x40 && trail != 0x7F && trail != 0xFF) length = 2;
    }
  } else {
    if (lead >= 0xF0 && lead <= 0xF7) length = 4;
    else if (lead >= 0xE0) length = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC0) length = 2;
    // A character takes only real continuation bytes (0x80..0xBF) with it. A malformed
    // sequence must not swallow the ASCII byte after a stray lead byte: that byte may be a
    // separator, and a ".." behind it would pass unseen by the two-dot rule while the system
    // still sees it.
    std::size_t taken = 1;
    while (taken < length && pos + taken < text.size() &&
           (static_cast<unsigned char>(text[pos + taken]) & 0xC0) == 0x80) {
      ++taken;
    }
    return taken;
  }
  const std::size_t rest = text.size() - pos;
  return length < rest ? length : rest;
}

std::size_t FindChar(std::string_view text, char ch, std::size_t start, CodePage cp) {
  return FindSubstring(text, std::string_view(&ch, 1), start, cp);
}

std::size_t FindSubstring(std::string_view text, std::string_view needle, std::size_t start,
                          CodePage cp) {
  if (needle.empty()) return start <= text.size() ? start : std::string_view::npos;
  // Walk from the beginning so that `start` inside a character cannot misalign the walk.
  for (std::size_t pos = 0; pos < text.size(); pos += CharLength(text, pos, cp)) {
    if (pos >= start && text.compare(pos, needle.size(), needle) == 0) return pos;
  }
  return std::string_view::npos;
}

std::string ReplaceChar(std::string_view text, char from, char to, CodePage cp) {
  std::string out(text);
  for (std::size_t pos = 0; pos < out.size(); pos += CharLength(out, pos, cp)) {
    if (out[pos] == from) out[pos] = to;
  }
  return out;
}

std::string ReplaceSubstring(std::string_view text, std::string_view needle,
                             std::string_view replacement, CodePage cp) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!needle.empty() && text.compare(pos, needle.size(), needle) == 0) {
      out.append(replacement);
      pos += needle.size();
      continue;
    }
    const std::size_t len = CharLength(text, pos, cp);
    out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace platform
