// The rules a release file's name must meet so that the launcher installs it under the same
// name on Windows, for which the manifest is made, as on Linux.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ReleaseFiles.h"

namespace release_tool {

// Why Windows cannot hold a file at `slashPath` (UTF-8, `/` separators), or null when it can:
// a component names a device (CON, aux.txt, COM1...), holds a character Windows refuses in
// names (':', which would open a stream, '<' '>' '"' '|' '?' '*' and control characters), or
// ends in a dot or blank, which Windows drops, so the file would never be found under its name.
const char* WindowsNameProblem(const std::string& slashPath);

// `localPath` (UTF-8, `\` separators) as the manifest carries it: GBK, code page 936. False
// when it holds a character GBK has no code for, or is no UTF-8 text; also when the launcher
// would read the bytes back as another name.
bool ManifestPathOf(const std::string& localPath, std::string& manifestPath);

// The pairs of `files` (by index, the earlier first) that Windows takes for one another, their
// names differing in letter case only: two files, or a file and a folder another file needs.
std::vector<std::pair<std::size_t, std::size_t>> CaseClashes(const std::vector<ReleaseFile>& files);

}  // namespace release_tool
