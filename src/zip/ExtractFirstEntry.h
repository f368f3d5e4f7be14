// ExtractFirstEntry: unpacks the first entry of a zip archive into the archive's own folder.
//
// The boundary of the zip code: every exception raised inside (CZipException, the file
// layer's CFileException, exhausted memory) is caught here and becomes an incomplete
// extraction with its reason. Calls on
// separate archives may run on separate threads at once (the download workers unpack theirs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "digest/Md5Context.h"
#include "platform/Result.h"

namespace zip {

// Whether every step of an extraction completed (the system's 0 and 1).
enum class ExtractKind { Complete = 0, Incomplete = 1 };

// What an extraction came to: its kind, the reason when it is incomplete (one line naming the
// file and the cause, for the log), and the output file.
struct Extraction : platform::Result<ExtractKind> {
  // The output file's absolute path as soon as that file exists, whatever happens after;
  // nothing when the call failed before creating it. So a caller never digests, copies or
  // deletes anything that the extraction did not make.
  std::optional<std::string> path;
};

// Unpacks the first entry of the central directory to the archive's folder followed by the
// entry's stored name, exactly as stored: no folders are created, so a name with a folder
// part works only when that folder exists. An existing file of that name is emptied and
// rewritten; a symbolic link of that name is never followed (the call fails). The new file
// gets the entry's modification time and ends as an ordinary writable file (a Unix-made
// archive's permission bits kept, under the process's umask, never set-user-ID, set-group-ID
// or sticky).
//
// Complete when every step completed; incomplete otherwise, leaving:
// - no output file (no path), when the archive cannot be opened or is not a usable
//   archive, when the first entry is a folder (its name ends with a separator, or its
//   attributes say folder), when the stored name could leave the archive's folder (a ".."
//   component, or a leading separator when the archive path has no folder) or names the
//   archive itself, when the entry's recorded size does not fit the free space (counting the
//   process's other writers, platform/WriteRoom.h), or when the output file cannot be created
//   (missing folder, empty or folder name, a symbolic link in its place);
// - an empty output file, when the entry's local header disagrees with the central directory
//   or its method is neither stored nor deflated;
// - a partly written output file, neither stamped nor cleared, when inflation fails (corrupt
//   or truncated data), a write fails (disk full) or the rest no longer fits the free space;
// - the complete output file, stamped and carrying the entry's recorded attributes, when its
//   CRC-32 differs or its data ended before its recorded size;
// - the complete, stamped file when only the final attribute clearing fails.
Extraction ExtractFirstEntry(const std::string& archivePath);

// The same, but the entry is unpacked to `outputPath`, whatever its stored name, and only if
// nothing (not even a symbolic link) exists there yet: an archive can then never overwrite a
// file that is not the caller's own. The stored name is still checked as above. When
// `written` is given, it is started afresh and fed every byte written to the output, so that
// when complete its digest is the output file's without the file being read again. With
// `maxSize`, an entry whose recorded size is larger is refused before anything is written (no
// output file), as one that does not fit the free space is.
Extraction ExtractFirstEntryAs(const std::string& archivePath, const std::string& outputPath,
                               digest::Md5Context* written = nullptr,
                               std::optional<std::uint64_t> maxSize = std::nullopt);

}  // namespace zip
