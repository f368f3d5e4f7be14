// The signed lines of a manifest's page part: HTML comments that begin with a fixed prefix
// holding a tag, carry a value and end with " -->", so that browsers, the main program and
// launchers that know none of them skip them.
//
// One rule finds every such line, the signature's as well as the optional ones'. The tag is
// counted wherever it occurs, so that a second line anywhere in the text, even inside another
// line, is seen. The line holding it starts at the text's start or after CR or LF, and ends at
// the next CR or LF or at the text's end: the manifest's own rule for lines (TextFileReader.h),
// so a text whose lines end in a lone CR reads the same to every line's finder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace update {

enum class TaggedLine {
  Absent,      // the tag does not occur
  Ok,          // one line of the exact form
  Malformed,   // one tag, but not on a line of the exact form or with a value out of range
  Duplicated,  // the tag occurs more than once: no one can tell which was meant
};

struct TaggedLineForm {
  std::string_view tag;     // counted in the whole text; stands within the prefix
  std::string_view prefix;  // what the line starts with, up to its value
  std::string_view suffix;  // what follows the value, up to the line's end
  // How a line was found, for messages: as DescribeTaggedLine gives them.
  const char* absent;     // "no index line"
  const char* found;      // "an index line"
  const char* several;    // "more than one index line"
  const char* malformed;  // "an index line not of the form ..."
};

// Finds the one line of `text` holding form.tag and checks its prefix and suffix. Only Ok sets
// `value`: the text between them, within `text`.
TaggedLine FindTaggedLine(std::string_view text, const TaggedLineForm& form,
                          std::string_view& value);

// prefix, value and suffix, ended by CR LF as the publisher writes every line.
std::string WriteTaggedLine(const TaggedLineForm& form, std::string_view value);

const char* DescribeTaggedLine(TaggedLine found, const TaggedLineForm& form);

}  // namespace update
