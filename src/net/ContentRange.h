// The Content-Range of a 206 answer, read strictly: a download that continues a file takes the
// answer only when it is exactly the rest of the file it asked for.
//
// Pure functions; any thread may use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace net {

struct ContentRange {
  std::uint64_t first = 0;  // the first byte's offset
  std::uint64_t last = 0;   // the last byte's offset, at or after first
  std::uint64_t total = 0;  // the whole resource's size, beyond last
};

// "bytes FIRST-LAST/TOTAL" (the unit in any ASCII case, blanks around the parts allowed), or none
// for anything else: another unit, an unknown total ("*"), several ranges, a last byte before the
// first or at or past the total, a number beyond 64 bits.
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace net
