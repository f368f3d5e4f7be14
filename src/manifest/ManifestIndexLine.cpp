#include "manifest/ManifestIndexLine.h"

#include <cstdio>
#include <utility>

#include "manifest/ReleaseIndex.h"
#include "manifest/TextFields.h"

namespace update {

namespace {

constexpr std::string_view kIndexPrefix = "<!-- merovel-index: sha256=";
constexpr std::string_view kIndexSizeKey = " size=";
constexpr std::string_view kIndexUrlKey = " url=";
constexpr std::string_view kExpiryPrefix = "<!-- merovel-expires: ";
constexpr std::string_view kLineSuffix = " -->";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

bool ParseIndexValue(std::string_view value, OptionalLineValue& out) {
  const std::size_t sizeKey = value.find(kIndexSizeKey);
  if (sizeKey == std::string_view::npos) return false;
  const std::string_view sha = value.substr(0, sizeKey);
  value.remove_prefix(sizeKey + kIndexSizeKey.size());
  const std::size_t urlKey = value.find(kIndexUrlKey);
  if (urlKey == std::string_view::npos) return false;
  const std::string_view sizeText = value.substr(0, urlKey);
  const std::string_view url = value.substr(urlKey + kIndexUrlKey.size());

  std::uint64_t size = 0;
  if (!IsSha256Text(sha) || !ParseDecimal(sizeText, size) || size == 0 ||
      size > kMaxReleaseIndexSize || !IsAbsoluteHttpUrl(url)) {
    return false;
  }
  out = IndexReference{std::string(sha), size, std::string(url)};
  return true;
}

std::string WriteIndexValue(const OptionalLineValue& value) {
  const IndexReference& reference = std::get<IndexReference>(value);
  std::string text = reference.sha256;
  text += kIndexSizeKey;
  text += std::to_string(reference.size);
  text += kIndexUrlKey;
  text += reference.url;
  return text;
}

bool ParseExpiryValue(std::string_view value, OptionalLineValue& out) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (value.size() != 20 || value[4] != '-' || value[7] != '-' || value[10] != 'T' ||
      value[13] != ':' || value[16] != ':' || value[19] != 'Z') {
    return false;
  }
  unsigned year, month, day, hour, minute, second;
  if (!Digits(value, 0, 4, year) || !Digits(value, 5, 2, month) || !Digits(value, 8, 2, day) ||
      !Digits(value, 11, 2, hour) || !Digits(value, 14, 2, minute) ||
      !Digits(value, 17, 2, second)) {
    return false;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  out = ExpiryMoment{DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second};
  return true;
}

std::string WriteExpiryValue(const OptionalLineValue& value) {
  std::int64_t unixSeconds = std::get<ExpiryMoment>(value).unixSeconds;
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
  return text;
}

constexpr OptionalSignedLine kOptionalSignedLines[] = {
    {{kIndexTag, kIndexPrefix, kLineSuffix, "no index line", "an index line",
      "more than one index line",
      "an index line not of the form \"<!-- merovel-index: sha256=HEX size=N url=URL -->\""},
     &ParseIndexValue,
     &WriteIndexValue},
    {{kExpiryTag, kExpiryPrefix, kLineSuffix, "no expiry line", "an expiry line",
      "more than one expiry line",
      "an expiry line not of the form \"<!-- merovel-expires: YYYY-MM-DDTHH:MM:SSZ -->\""},
     &ParseExpiryValue,
     &WriteExpiryValue},
};

}  // namespace

std::span<const OptionalSignedLine> OptionalSignedLines() { return kOptionalSignedLines; }

const OptionalSignedLine* FindOptionalSignedLine(std::string_view tag) {
  for (const OptionalSignedLine& line : kOptionalSignedLines) {
    if (line.form.tag == tag) return &line;
  }
  return nullptr;
}

TaggedLine ReadOptionalLine(std::string_view manifest, const OptionalSignedLine& line,
                            OptionalLineValue& value) {
  std::string_view text;
  const TaggedLine found = FindTaggedLine(manifest, line.form, text);
  if (found != TaggedLine::Ok) return found;
  return line.parse(text, value) ? TaggedLine::Ok : TaggedLine::Malformed;
}

std::string WriteOptionalLine(const OptionalSignedLine& line, const OptionalLineValue& value) {
  return WriteTaggedLine(line.form, line.write(value));
}

OptionalLine ParseIndexReference(std::string_view manifest, IndexReference& out) {
  OptionalLineValue value;
  const OptionalLine found = ReadOptionalLine(manifest, *FindOptionalSignedLine(kIndexTag), value);
  if (found == OptionalLine::Ok) out = std::get<IndexReference>(std::move(value));
  return found;
}

std::string IndexReferenceLine(const IndexReference& reference) {
  return WriteOptionalLine(*FindOptionalSignedLine(kIndexTag), reference);
}

OptionalLine ParseExpiry(std::string_view manifest, std::int64_t& unixSeconds) {
  OptionalLineValue value;
  const OptionalLine found = ReadOptionalLine(manifest, *FindOptionalSignedLine(kExpiryTag), value);
  if (found == OptionalLine::Ok) unixSeconds = std::get<ExpiryMoment>(value).unixSeconds;
  return found;
}

std::string ExpiryLine(std::int64_t unixSeconds) {
  return WriteOptionalLine(*FindOptionalSignedLine(kExpiryTag), ExpiryMoment{unixSeconds});
}

const char* DescribeOptionalLine(OptionalLine parse, std::string_view tag) {
  const OptionalSignedLine* line = FindOptionalSignedLine(tag);
  return line ? DescribeTaggedLine(parse, line->form) : "an unknown line";
}

}  // namespace update
