// Bytes that compress poorly (a linear congruential sequence from `seed`), so that whatever a
// patch or a compressor saves on them comes from reuse, not from the bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

inline std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

}  // namespace testing_support
