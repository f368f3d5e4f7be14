// The optional lines of the manifest's page part that the publisher writes just before the
// signature line, so that the signature covers them:
//
//   <!-- merovel-index: sha256=HEX size=N url=URL -->
//   <!-- merovel-expires: YYYY-MM-DDTHH:MM:SSZ -->
//
// The first names the release index (manifest/ReleaseIndex.h): its SHA-256 (64 lowercase hex),
// its size in bytes (decimal, no leading zero) and its absolute http or https URL. The second
// is the moment (UTC) after which a launcher with keys no longer takes the manifest. Each is
// one line of exactly this form, found as every signed line is (TaggedLine.h); HTML comments,
// so that every reader that knows neither skips them.
//
// A new optional line is one row of kOptionalSignedLines with its parser and writer, and one
// alternative of OptionalLineValue: the publisher keeps every tag of the table out of the page
// it is given, and the messages come from the row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "manifest/TaggedLine.h"

namespace update {

inline constexpr std::string_view kIndexTag = "merovel-index:";
inline constexpr std::string_view kExpiryTag = "merovel-expires:";

struct IndexReference {
  std::string sha256;
  std::uint64_t size = 0;
  std::string url;
};

// Seconds since 1970-01-01T00:00:00Z, years 1970 to 9999.
struct ExpiryMoment {
  std::int64_t unixSeconds = 0;
};

using OptionalLineValue = std::variant<IndexReference, ExpiryMoment>;

struct OptionalSignedLine {
  TaggedLineForm form;
  // Reads what stands between the line's prefix and its suffix; false when it is out of form
  // or range.
  bool (*parse)(std::string_view text, OptionalLineValue& value);
  // That text for `value`, which holds the row's own alternative.
  std::string (*write)(const OptionalLineValue& value);
};

// In the order the publisher writes them.
std::span<const OptionalSignedLine> OptionalSignedLines();
// The row of `tag`, or null.
const OptionalSignedLine* FindOptionalSignedLine(std::string_view tag);

// Finds and reads `line` in `manifest`. Only Ok sets `value`.
TaggedLine ReadOptionalLine(std::string_view manifest, const OptionalSignedLine& line,
                            OptionalLineValue& value);
// The whole line for `value`, ending with CR LF.
std::string WriteOptionalLine(const OptionalSignedLine& line, const OptionalLineValue& value);

// The name the optional lines' callers know the line's states by.
using OptionalLine = TaggedLine;

// Finds and reads the index line. Only Ok fills `out`.
OptionalLine ParseIndexReference(std::string_view manifest, IndexReference& out);

// The index line for `reference`, ending with CR LF.
std::string IndexReferenceLine(const IndexReference& reference);

// Finds and reads the expiry line: the moment as seconds since 1970-01-01T00:00:00Z. Years
// 1970 to 9999 only. Only Ok fills `unixSeconds`.
OptionalLine ParseExpiry(std::string_view manifest, std::int64_t& unixSeconds);

// The expiry line for `unixSeconds` (0 up to the end of 9999), ending with CR LF.
std::string ExpiryLine(std::int64_t unixSeconds);

// How the line of `tag` was found, for messages ("an index line", "more than one expiry
// line"...), as its row gives it.
const char* DescribeOptionalLine(OptionalLine parse, std::string_view tag);

}  // namespace update
