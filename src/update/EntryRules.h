// How the update pass judges one file-list entry before touching anything for it.
#pragma once

#include <string_view>

namespace update {

// True when some component of `localPath` is exactly "..": a part between separators (`\` or
// `/`) or at either end. Such an entry could reach outside the program folder and is skipped.
bool HasTwoDotComponent(std::string_view localPath);

// True when the download is a zip archive whose first entry is the file: `url` contains ".zip"
// or "k7v" anywhere (host, path or query), case-sensitive.
bool IsZipUrl(std::string_view url);

}  // namespace update
