// How the update pass judges one file-list entry before touching anything for it.
#pragma once

#include <string>
#include <string_view>

namespace update {

// True when some component of `localPath` is exactly "..": a part between separators (`\` or
// `/`) or at either end. Such an entry could reach outside the program folder and is skipped.
bool HasTwoDotComponent(std::string_view localPath);

// True when a component of `localPath` reaches an existing file or folder below `programFolder`
// by another name than its own: a short 8.3 alias on Windows ("MEROVE~1.EXE"), which always
// holds a '~'. A file written there would take the alias as its name and the file's own name
// would be gone (the launcher's own exe, for one), so such an entry is skipped. Never on POSIX.
bool ReachesThroughAlias(const std::string& programFolder, std::string_view localPath);

// True when the download is a zip archive whose first entry is the file: `url` contains ".zip"
// or "k7v" anywhere (host, path or query), case-sensitive.
bool IsZipUrl(std::string_view url);

}  // namespace update
