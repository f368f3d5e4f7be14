// The manifest's index line, as the launcher and the publisher's tool read it from a whole
// manifest. The line has one spelling, so one that reads is the line the writer makes for what
// was read, standing at a line's start; its values lie in the ranges the format gives; and the
// tag counts decide absent and duplicated alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manifest/ManifestIndexLine.h"
#include "manifest/ReleaseIndex.h"

namespace {

std::size_t Count(std::string_view text, std::string_view tag) {
  std::size_t count = 0;
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  update::IndexReference reference;
  reference.size = 7;
  const update::OptionalLine parse = update::ParseIndexReference(text, reference);
  const std::size_t tags = Count(text, update::kIndexTag);
  if ((parse == update::OptionalLine::Absent) != (tags == 0) ||
      (parse == update::OptionalLine::Duplicated) != (tags > 1)) {
    std::abort();
  }
  if (parse != update::OptionalLine::Ok) {
    if (reference.size != 7 || !reference.sha256.empty() || !reference.url.empty()) std::abort();
    return 0;
  }
  if (!update::IsSha256Text(reference.sha256) || reference.size == 0 ||
      reference.size > update::kMaxReleaseIndexSize || !update::IsAbsoluteHttpUrl(reference.url)) {
    std::abort();
  }
  std::string line = update::IndexReferenceLine(reference);
  line.resize(line.size() - 2);  // the CR LF the writer ends it with
  const std::size_t at = text.find(line);
  // Alone on its line, as the manifest's lines go: CR or LF around it, or the text's ends.
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r')) {
    std::abort();
  }
  const std::string_view rest = text.substr(at + line.size());
  if (!rest.empty() && rest[0] != '\n' && rest[0] != '\r') std::abort();

  // Written into a page of its own, it reads back the same.
  const std::string page = "<html>\r\n" + update::IndexReferenceLine(reference) + "</html>\r\n";
  update::IndexReference again;
  if (update::ParseIndexReference(page, again) != update::OptionalLine::Ok ||
      again.sha256 != reference.sha256 || again.size != reference.size ||
      again.url != reference.url) {
    std::abort();
  }
  return 0;
}
