// Whether one of the launcher's own files already holds a given text, read as OpenOwnFile reads
// it (no link followed, no FIFO waited on), a piece at a time, so the comparison takes no copy
// of a large file.
#pragma once

#include <string>
#include <string_view>

namespace update {

// True when the regular file at `path` holds exactly `content`; false when it differs, is
// missing, is no regular file or cannot be read.
bool OwnFileHolds(const std::string& path, std::string_view content);

}  // namespace update
