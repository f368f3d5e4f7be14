// Single-entry zip packages for a release, written with libzip.
#pragma once

#include <string>
#include <vector>

namespace release_tool {

// Writes `archivePath` holding one deflated entry named `entryName` with the content, time and
// permission bits of `sourcePath`. The archive is complete on disk or absent when this returns.
// On failure `error` names the file and the cause.
bool WriteZipPackage(const std::string& sourcePath, const std::string& entryName,
                     const std::string& archivePath, std::string& error);

// The name a file is stored under in its package: its own name, unless a launcher that
// unpacks under the stored name into data\ (as earlier launchers did) would then unpack it over
// a file of the installation there: over one of `dataNames` (the names of the release's files
// directly in data/), or over one of the launcher's own files there (update::IsLauncherOwnName:
// main.htm, the lock, the log, its temporaries). Such a name gets "~" put before it until it
// matches none of them (letters compared regardless of case, as Windows names are). The
// launcher checks the unpacked content, never the name.
std::string PackageEntryName(const std::string& fileName,
                             const std::vector<std::string>& dataNames);

}  // namespace release_tool
