// Writing a site's files quickly: no flush to disk per file. A publish writes every file, then
// makes the whole file system durable in one step before the manifest that names them is
// swapped in, so a crash can lose only files that no manifest names yet.
#pragma once

#include <string>

namespace release_tool {

// Copies `source`, a regular file, to `target` (created or truncated, mode 0644, never through
// a link at its name) in the kernel where it can. Not flushed to disk. False with `error` naming
// the file and the cause; a partly written `target` may be left.
bool CopyServedFile(const std::string& source, const std::string& target, std::string& error);

// Flushes every written file of the file system holding `path` to disk (one syncfs). False
// with `error` naming the path and the cause.
bool SyncFileSystemOf(const std::string& path, std::string& error);

}  // namespace release_tool
