#include "manifest/TaggedLine.h"

#include <algorithm>

namespace update {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

TaggedLine FindTaggedLine(std::string_view text, const TaggedLineForm& form,
                          std::string_view& value) {
  const std::size_t at = text.find(form.tag);
  if (at == std::string_view::npos) return TaggedLine::Absent;
  if (text.find(form.tag, at + 1) != std::string_view::npos) return TaggedLine::Duplicated;
  const std::size_t tagInPrefix = form.prefix.find(form.tag);
  if (at < tagInPrefix) return TaggedLine::Malformed;
  const std::size_t start = at - tagInPrefix;
  if (start > 0 && !IsLineBreak(text[start - 1])) return TaggedLine::Malformed;
  const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
  const std::string_view line = text.substr(start, end - start);
  if (line.size() < form.prefix.size() + form.suffix.size() || !line.starts_with(form.prefix) ||
      !line.ends_with(form.suffix)) {
    return TaggedLine::Malformed;
  }
  value = line.substr(form.prefix.size(), line.size() - form.prefix.size() - form.suffix.size());
  return TaggedLine::Ok;
}

std::string WriteTaggedLine(const TaggedLineForm& form, std::string_view value) {
  std::string line;
  line.reserve(form.prefix.size() + value.size() + form.suffix.size() + 2);
  line += form.prefix;
  line += value;
  line += form.suffix;
  line += "\r\n";
  return line;
}

const char* DescribeTaggedLine(TaggedLine found, const TaggedLineForm& form) {
  switch (found) {
    case TaggedLine::Absent: return form.absent;
    case TaggedLine::Ok: return form.found;
    case TaggedLine::Duplicated: return form.several;
    case TaggedLine::Malformed: return form.malformed;
  }
  return "an unknown line state";
}

}  // namespace update
