// The small text forms that the manifest's signed lines and the release index share, so that a
// digest or a number is read by one rule wherever the publisher writes it.
#pragma once

#include <cstdint>
#include <string_view>

namespace update {

// The largest release number a manifest may carry: far beyond any real one, and its digits
// always fit.
inline constexpr std::uint64_t kMaxRelease = 999999999999ULL;

bool IsSha256Text(std::string_view text);                        // 64 characters from 0-9 and a-f
bool IsMd5Text(std::string_view text);                           // 32 characters from 0-9 and a-f
bool ParseDecimal(std::string_view text, std::uint64_t& value);  // no sign, no leading zero
// A release number: decimal as above, 1 up to kMaxRelease. Only true fills `value`.
bool ParseReleaseNumber(std::string_view text, std::uint64_t& value);
bool IsAbsoluteHttpUrl(std::string_view text);  // http:// or https://, a host, 0x21..0x7E

}  // namespace update
