/*
 * Converts bytes to Base64 text and back, holding each three bytes or four characters as one
 * 24-bit group. The decoder accepts only text that the encoder would write.
 */
#include "manifest/Base64.h"

namespace update {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string text;
  // Rounds up to whole groups: 4 bytes make 2 groups, so 8 characters.
  text.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    std::uint32_t group = std::uint32_t(data[i]) << 16;
    if (left > 1) group |= std::uint32_t(data[i + 1]) << 8;
    if (left > 2) group |= data[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Padding is looked for in the last group only; an '=' anywhere else reaches SextetOf, gets -1
    // and makes the text invalid.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Padded places count as zero, so a group always has 24 bits: "QQ==" gives 0x410000, the
      // single byte 0x41, while "QR==" gives 0x411000 and is refused for its leftover bits.
      const int sextet = k >= 4 - std::size_t(padding) ? 0 : SextetOf(text[i + k]);
      if (sextet < 0) return std::nullopt;
      group = group << 6 | std::uint32_t(sextet);
    }
    // The bits that padding leaves over must be zero, or several texts would give one value.
    if (padding == 2 && (group & 0xffff) != 0) return std::nullopt;
    if (padding == 1 && (group & 0xff) != 0) return std::nullopt;
    bytes.push_back(std::uint8_t(group >> 16));
    if (padding < 2) bytes.push_back(std::uint8_t(group >> 8));
    if (padding < 1) bytes.push_back(std::uint8_t(group));
  }
  return bytes;
}

}  // namespace update
