// Bytes as hexadecimal text, two digits a byte, high half first: the form of every digest text
// the launcher writes and of the release index's escapes, kept to one rule.
#pragma once

#include <cstddef>
#include <string>

namespace digest {

enum class HexLetters { Lower, Upper };

inline void AppendHex(std::string& text, const unsigned char* bytes, std::size_t size,
                      HexLetters letters = HexLetters::Lower) {
  const char* digits = letters == HexLetters::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
}

}  // namespace digest
