// How the update pass judges one file-list entry before touching anything for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace update {

// True when some component of `localPath` is exactly "..": a part between separators (`\` or
// `/`) or at either end. Such an entry could reach outside the program folder and is skipped.
bool HasTwoDotComponent(std::string_view localPath);

// True when some component of `localPath` names a Windows device (CON, NUL, COM1, aux.txt...;
// platform::HasDeviceNameComponent has the whole rule). The manifest is made for Windows, where
// writing such a name reaches the device, so no platform installs one. A name the launcher
// makes from a target by adding to it (the staged "<target>.merovel-new") keeps the target's
// part before the first dot, so it is a device only where the target is one already.
bool HasDeviceNameComponent(std::string_view localPath);

// True when `localPath` holds a ':' anywhere. On Windows "C:x" is relative to another drive's
// current folder, "C:\x" is absolute and "a.txt:s" writes a stream of a.txt that no digest
// of a.txt ever sees; the publisher refuses such names, so no platform installs one either.
bool HasColon(std::string_view localPath);

// The manifest's `localPath` (GBK, as the manifest is defined) as a file name of this system:
// UTF-8 on Linux, so one manifest installs the same names everywhere. False when it is not GBK
// text; `fileName` then holds it with every byte above 0x7F written as \xNN, for messages.
// An ASCII path is passed on as it is, without a conversion.
bool LocalFileName(std::string_view localPath, std::string& fileName);

// True when a component of `localPath` reaches an existing file or folder below `programFolder`
// by another name than its own: a short 8.3 alias on Windows ("MEROVE~1.EXE"), which always
// holds a '~'. A file written there would take the alias as its name and the file's own name
// would be gone (the launcher's own exe, for one), so such an entry is skipped. Never on POSIX.
bool ReachesThroughAlias(const std::string& programFolder, std::string_view localPath);

// True when the download is a zip archive whose first entry is the file: `url` contains ".zip"
// or "k7v" anywhere (host, path or query), case-sensitive.
bool IsZipUrl(std::string_view url);

// The most a package of a file of `size` bytes may take as it is served: the file deflated,
// which for bytes that do not shrink adds 5 bytes every stored block of up to 64 KiB (zlib's
// own bound is under 1/4096 more), and the zip records around it, which name the entry twice
// (at most 64 KiB a name) beside their extra fields. Whoever fetches a package holds it to
// this one bound, so that a site the publisher's check passes is one the launcher accepts.
std::uint64_t PackagedSizeBound(std::uint64_t size);

}  // namespace update
