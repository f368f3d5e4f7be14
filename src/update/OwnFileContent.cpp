/*
 * Compares a file with a text chunk by chunk, stopping at the first difference.
 */
#include "update/OwnFileContent.h"

#include <cstdio>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/UniqueFile.h"

namespace update {

bool OwnFileHolds(const std::string& path, std::string_view content) {
  const platform::UniqueFile file(platform::OpenOwnFile(path, platform::OwnFileMode::Read));
  if (!file) return false;
  char buffer[64 * 1024];
  std::size_t at = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got == 0) break;
    // The length test comes first, so memcmp never reads past `content` and `at` never exceeds its
    // size.
    if (got > content.size() - at || std::memcmp(buffer, content.data() + at, got) != 0) {
      return false;
    }
    at += got;
  }
  // A read of 0 bytes means end or error.
  return !std::ferror(file.get()) && at == content.size();
}

}  // namespace update
