#include "manifest/TextFields.h"

#include <limits>

namespace update {

namespace {

bool IsLowerHex(std::string_view text, std::size_t size) {
  if (text.size() != size) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool IsSha256Text(std::string_view text) { return IsLowerHex(text, 64); }
bool IsMd5Text(std::string_view text) { return IsLowerHex(text, 32); }

bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = std::uint64_t(c - '0');
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool ParseReleaseNumber(std::string_view text, std::uint64_t& value) {
  std::uint64_t number = 0;
  if (!ParseDecimal(text, number) || number == 0 || number > kMaxRelease) return false;
  value = number;
  return true;
}

bool IsAbsoluteHttpUrl(std::string_view text) {
  std::size_t scheme = 0;
  if (text.starts_with("http://")) {
    scheme = 7;
  } else if (text.starts_with("https://")) {
    scheme = 8;
  } else {
    return false;
  }
  if (text.size() == scheme || text[scheme] == '/') return false;  // no host
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7e) return false;
  }
  return true;
}

}  // namespace update
