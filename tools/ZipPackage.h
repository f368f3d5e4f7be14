// Single-entry zip packages for a release, written with libzip.
#pragma once

#include <string>

namespace release_tool {

// Writes `archivePath` holding one deflated entry named `entryName` with the content, time and
// permission bits of `sourcePath`. The archive is complete on disk or absent when this returns.
// On failure `error` names the file and the cause.
bool WriteZipPackage(const std::string& sourcePath, const std::string& entryName,
                     const std::string& archivePath, std::string& error);

}  // namespace release_tool
