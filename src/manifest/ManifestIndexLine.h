// Two optional lines of the manifest's page part that the publisher writes just before the
// signature line, so that the signature covers them:
//
//   <!-- merovel-index: sha256=HEX size=N url=URL -->
//   <!-- merovel-expires: YYYY-MM-DDTHH:MM:SSZ -->
//
// The first names the release index (update/ReleaseIndex.h): its SHA-256 (64 lowercase hex),
// its size in bytes (decimal, no leading zero) and its absolute http or https URL. The second
// is the moment (UTC) after which a launcher with keys no longer takes the manifest. Each is
// one line of exactly this form, ended by LF or CR LF; HTML comments, so that every reader
// that knows neither skips them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace update {

// Counted wherever they occur, so that a second line anywhere in the text is seen.
inline constexpr std::string_view kIndexTag = "merovel-index:";
inline constexpr std::string_view kExpiryTag = "merovel-expires:";

struct IndexReference {
  std::string sha256;
  std::uint64_t size = 0;
  std::string url;
};

enum class OptionalLine {
  Absent,      // the tag does not occur
  Ok,          // one line of the exact form
  Malformed,   // one tag, but not on a line of the exact form or with a value out of range
  Duplicated,  // the tag occurs more than once: no one can tell which was meant
};

// Finds and reads the index line. Only Ok fills `out`.
OptionalLine ParseIndexReference(std::string_view manifest, IndexReference& out);

// The index line for `reference`, ending with CR LF.
std::string IndexReferenceLine(const IndexReference& reference);

// Finds and reads the expiry line: the moment as seconds since 1970-01-01T00:00:00Z. Years
// 1970 to 9999 only. Only Ok fills `unixSeconds`.
OptionalLine ParseExpiry(std::string_view manifest, std::int64_t& unixSeconds);

// The expiry line for `unixSeconds` (0 up to the end of 9999), ending with CR LF.
std::string ExpiryLine(std::int64_t unixSeconds);

// How a line was found, for messages ("an index line", "more than one expiry line"...).
const char* DescribeOptionalLine(OptionalLine parse, std::string_view tag);

}  // namespace update
