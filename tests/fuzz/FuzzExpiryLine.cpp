// The manifest's expiry line, as the update pass and the publisher's tool read it from a whole
// manifest. A date has one spelling, so a line that reads is the line the writer makes for the
// moment read, at a line's start, and the moment lies between 1970 and the end of 9999. The
// writer's line for any moment (the input's last eight bytes) reads back as that moment held
// to the same range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "manifest/ManifestIndexLine.h"

namespace {

constexpr std::int64_t kLastExpiry = 253402300799;  // 9999-12-31T23:59:59Z

std::size_t Count(std::string_view text, std::string_view tag) {
  std::size_t count = 0;
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    ++count;
  }
  return count;
}

void CheckWriter(std::int64_t moment) {
  const std::string page = "<html>\n" + update::ExpiryLine(moment) + "</html>\n";
  std::int64_t read = -1;
  const std::int64_t held = moment < 0 ? 0 : moment > kLastExpiry ? kLastExpiry : moment;
  if (update::ParseExpiry(page, read) != update::OptionalLine::Ok || read != held) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size >= 8) {
    std::int64_t moment;
    std::memcpy(&moment, data + size - 8, 8);
    CheckWriter(moment);
    // Every second of a day and every day of four centuries, from small inputs too.
    CheckWriter(moment & 0x3ffffffffLL);
  }

  std::int64_t seconds = -7;
  const update::OptionalLine parse = update::ParseExpiry(text, seconds);
  const std::size_t tags = Count(text, update::kExpiryTag);
  if ((parse == update::OptionalLine::Absent) != (tags == 0) ||
      (parse == update::OptionalLine::Duplicated) != (tags > 1)) {
    std::abort();
  }
  if (parse != update::OptionalLine::Ok) {
    if (seconds != -7) std::abort();
    return 0;
  }
  if (seconds < 0 || seconds > kLastExpiry) std::abort();
  std::string line = update::ExpiryLine(seconds);
  line.resize(line.size() - 2);  // the CR LF the writer ends it with
  const std::size_t at = text.find(line);
  // Alone on its line, as the manifest's lines go: CR or LF around it, or the text's ends.
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r')) {
    std::abort();
  }
  const std::string_view rest = text.substr(at + line.size());
  if (!rest.empty() && rest[0] != '\n' && rest[0] != '\r') std::abort();
  return 0;
}
