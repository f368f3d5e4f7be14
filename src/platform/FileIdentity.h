// What tells one state of a file from another without reading it: its size, its modification
// and change times in the finest unit the system keeps, and which file it is on which volume.
// A file whose identity is what it was when its digest was taken still has that digest, unless
// someone forged every part back, which the scheduled full verification finds.
//
// Any thread may call these; they only ask the system about a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

struct FileIdentity {
  std::uint64_t size = 0;     // bytes
  std::int64_t modified = 0;  // last write, nanoseconds since 1970-01-01 UTC
  std::int64_t changed = 0;   // last change of the content or the status (POSIX ctime, the
                              // NTFS change time); 0 where the system gives none
  std::uint64_t volume = 0;   // st_dev; the volume serial number
  std::uint64_t file = 0;     // st_ino; the file index on that volume

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path`, links followed. False when nothing is there or
// it is no regular file (a folder, FIFO, device or socket), and then `identity` is untouched.
bool IdentityOfFile(const std::string& path, FileIdentity& identity);

// The identity of the folder at `path`, links followed. False when it is no folder.
bool IdentityOfFolder(const std::string& path, FileIdentity& identity);

// The identity of the regular file open as `file`. False when the system cannot say, or the
// stream is no regular file.
bool IdentityOfOpenFile(std::FILE* file, FileIdentity& identity);

}  // namespace platform
