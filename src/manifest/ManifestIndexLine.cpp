#include "manifest/ManifestIndexLine.h"

#include <cstdio>

#include "manifest/ReleaseIndex.h"

namespace update {

namespace {

constexpr std::string_view kIndexPrefix = "<!-- merovel-index: sha256=";
constexpr std::string_view kIndexSizeKey = " size=";
constexpr std::string_view kIndexUrlKey = " url=";
constexpr std::string_view kExpiryPrefix = "<!-- merovel-expires: ";
constexpr std::string_view kLineSuffix = " -->";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The one line holding `tag`, without its line break, checked to start at a line's start with
// `prefix` and to end with the suffix and LF or CR LF. Absent, Duplicated or Malformed when it
// is not so; `value` is what stands between prefix and suffix.
OptionalLine LocateLine(std::string_view text, std::string_view tag, std::string_view prefix,
                        std::string_view& value) {
  const std::size_t at = text.find(tag);
  if (at == std::string_view::npos) return OptionalLine::Absent;
  if (text.find(tag, at + 1) != std::string_view::npos) return OptionalLine::Duplicated;
  const std::size_t tagInPrefix = prefix.find(tag);
  if (at < tagInPrefix) return OptionalLine::Malformed;
  const std::size_t start = at - tagInPrefix;
  if (start > 0 && text[start - 1] != '\n') return OptionalLine::Malformed;
  const std::size_t lineFeed = text.find('\n', start);
  if (lineFeed == std::string_view::npos) return OptionalLine::Malformed;
  std::string_view line = text.substr(start, lineFeed - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with(prefix) || !line.ends_with(kLineSuffix) ||
      line.size() < prefix.size() + kLineSuffix.size()) {
    return OptionalLine::Malformed;
  }
  value = line.substr(prefix.size(), line.size() - prefix.size() - kLineSuffix.size());
  return OptionalLine::Ok;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (the usual
// era-based arithmetic; the library's own calls differ between systems and time zones).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// `count` digits at `text[at]`, as a number; false unless all are digits.
bool Digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[at + i])) return false;
    value = value * 10 + unsigned(text[at + i] - '0');
  }
  return true;
}

constexpr std::int64_t kLastExpiry = 253402300799;  // 9999-12-31T23:59:59Z

}  // namespace

OptionalLine ParseIndexReference(std::string_view manifest, IndexReference& out) {
  std::string_view value;
  const OptionalLine found = LocateLine(manifest, kIndexTag, kIndexPrefix, value);
  if (found != OptionalLine::Ok) return found;

  const std::size_t sizeKey = value.find(kIndexSizeKey);
  if (sizeKey == std::string_view::npos) return OptionalLine::Malformed;
  const std::string_view sha = value.substr(0, sizeKey);
  value.remove_prefix(sizeKey + kIndexSizeKey.size());
  const std::size_t urlKey = value.find(kIndexUrlKey);
  if (urlKey == std::string_view::npos) return OptionalLine::Malformed;
  const std::string_view sizeText = value.substr(0, urlKey);
  const std::string_view url = value.substr(urlKey + kIndexUrlKey.size());

  std::uint64_t size = 0;
  if (!IsSha256Text(sha) || !ParseDecimal(sizeText, size) || size == 0 ||
      size > kMaxReleaseIndexSize || !IsAbsoluteHttpUrl(url)) {
    return OptionalLine::Malformed;
  }
  out.sha256 = std::string(sha);
  out.size = size;
  out.url = std::string(url);
  return OptionalLine::Ok;
}

std::string IndexReferenceLine(const IndexReference& reference) {
  std::string line(kIndexPrefix);
  line += reference.sha256;
  line += kIndexSizeKey;
  line += std::to_string(reference.size);
  line += kIndexUrlKey;
  line += reference.url;
  line += kLineSuffix;
  line += "\r\n";
  return line;
}

OptionalLine ParseExpiry(std::string_view manifest, std::int64_t& unixSeconds) {
  std::string_view value;
  const OptionalLine found = LocateLine(manifest, kExpiryTag, kExpiryPrefix, value);
  if (found != OptionalLine::Ok) return found;
  // YYYY-MM-DDTHH:MM:SSZ
  if (value.size() != 20 || value[4] != '-' || value[7] != '-' || value[10] != 'T' ||
      value[13] != ':' || value[16] != ':' || value[19] != 'Z') {
    return OptionalLine::Malformed;
  }
  unsigned year, month, day, hour, minute, second;
  if (!Digits(value, 0, 4, year) || !Digits(value, 5, 2, month) || !Digits(value, 8, 2, day) ||
      !Digits(value, 11, 2, hour) || !Digits(value, 14, 2, minute) ||
      !Digits(value, 17, 2, second)) {
    return OptionalLine::Malformed;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return OptionalLine::Malformed;
  }
  unixSeconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return OptionalLine::Ok;
}

std::string ExpiryLine(std::int64_t unixSeconds) {
  if (unixSeconds < 0) unixSeconds = 0;
  if (unixSeconds > kLastExpiry) unixSeconds = kLastExpiry;
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(unixSeconds / 86400, year, month, day);
  const std::int64_t secondOfDay = unixSeconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month,
                day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60));
  std::string line(kExpiryPrefix);
  line += text;
  line += kLineSuffix;
  line += "\r\n";
  return line;
}

const char* DescribeOptionalLine(OptionalLine parse, std::string_view tag) {
  const bool index = tag == kIndexTag;
  switch (parse) {
    case OptionalLine::Absent: return index ? "no index line" : "no expiry line";
    case OptionalLine::Ok: return index ? "an index line" : "an expiry line";
    case OptionalLine::Duplicated:
      return index ? "more than one index line" : "more than one expiry line";
    case OptionalLine::Malformed:
      return index ? "an index line not of the form "
                     "\"<!-- merovel-index: sha256=HEX size=N url=URL -->\""
                   : "an expiry line not of the form "
                     "\"<!-- merovel-expires: YYYY-MM-DDTHH:MM:SSZ -->\"";
  }
  return "an unknown line state";
}

}  // namespace update
