/*
 * Parses a Content-Range value from left to right on a view that shrinks: the helpers remove what
 * they recognise from the front, so the next one starts where the last stopped. The unit comes
 * first, then three numbers with their separators. A range is returned only when no text is left
 * over and the numbers agree.
 */
#include "net/ContentRange.h"

#include <limits>

namespace net {

namespace {

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

std::optional<std::uint64_t> Number(std::string_view& text) {
  SkipBlanks(text);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[digits] - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  SkipBlanks(text);
  return value;
}

bool Expect(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  SkipBlanks(text);
  constexpr std::string_view kUnit = "bytes";
  // Requires a character after the unit, which the front() below relies on.
  if (text.size() <= kUnit.size()) return std::nullopt;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
    if (c != kUnit[i]) return std::nullopt;
  }
  text.remove_prefix(kUnit.size());
  if (text.front() != ' ' && text.front() != '\t') return std::nullopt;
  ContentRange range;
  const auto first = Number(text);
  if (!first || !Expect(text, '-')) return std::nullopt;
  const auto last = Number(text);
  if (!last || !Expect(text, '/')) return std::nullopt;
  const auto total = Number(text);
  if (!total || !text.empty()) return std::nullopt;
  // Offsets are inclusive: 0-99/100 passes, 0-100/100 does not. With last below total, last + 1
  // cannot overflow in Download's check.
  if (*last < *first || *last >= *total) return std::nullopt;
  range.first = *first;
  range.last = *last;
  range.total = *total;
  return range;
}

}  // namespace net
