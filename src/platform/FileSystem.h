// The file layer: every file-system operation the launcher's core performs.
//
// Paths are UTF-8 texts on every system (Windows gets them in UTF-16, in the form that lifts its
// 260-character limit, so any name of any length is reached alike). `\` and `/` are both
// separators; the layer turns them into the system's own at the system boundary, stepping by
// character. Relative paths resolve against the current directory, which only the startup
// worker sets.
//
// None of these functions throws, and any thread may call them: the startup worker does, and so
// do the download workers for their own temporaries (their downloads, free space, write-back,
// unpacking). Their last error (LastErrorText) is the calling thread's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Attribute bits, in the values the Windows build passes through unchanged.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// `path` with every `\` turned into `/`, stepping by character.
std::string ToNativePath(const std::string& path);

// `path` made absolute against the current directory (no symbolic links resolved). A path
// that is absolute already comes back in native form.
std::string AbsolutePath(const std::string& path);

// Results of ReadWholeFile.
enum class ReadResult {
  Ok = 0,
  OpenFailed = 1,  // missing, a folder, or not readable
  SizeFailed = 2,  // size unknown, above 32 bits or above the reader's bound
  ReadFailed = 3,  // a read failed or delivered less than the size
};

// Reads the whole file into `content` (replaced). On failure `content` is left empty. Only a
// regular file is read: a FIFO, a device or a socket fails at once (OpenFailed) and never
// makes the read wait.
ReadResult ReadWholeFile(const std::string& path, std::string& content);

// The same for one of the launcher's own files, whose name a link must not redirect: a link at
// the name itself fails (links among the folders on the way are followed), and so does a file
// with another hard link (OpenOwnFile). A file larger than `limit` bytes is not read at all
// (SizeFailed): each own file has a size it never reaches, and nothing planted in its place
// may take more memory than that.
ReadResult ReadOwnFile(const std::string& path, std::string& content, std::uint64_t limit);

// How OpenOwnFile opens a file.
enum class OwnFileMode {
  Read,      // an existing file
  Append,    // created when missing; every write goes to its end
  Truncate,  // created, or emptied when it exists
};

// Opens one of the launcher's own files (its log, its journal, a download in data/) as a
// stream: a link at the name itself is never followed, a FIFO or device is never waited on,
// and only a regular file is opened at all. A file with more than one hard link is refused
// too, before anything is read, written or emptied: its other name may be anywhere on the
// volume, outside the program folder included. Null on failure, the reason left for
// LastErrorText.
std::FILE* OpenOwnFile(const std::string& path, OwnFileMode mode);

// Opens a regular file to be read through once from its start, links followed, as a stream
// without a buffer of its own (the reader brings one): a FIFO, device or folder is never
// opened or waited on. The system is told the file will be read in order, so it reads ahead.
// Null on failure, the reason left for LastErrorText.
std::FILE* OpenFileToRead(const std::string& path);

// What stands at a name itself: a link is reported as a link and never followed, and a
// regular file with more than one hard link as LinkedFile, never as File.
enum class ObjectKind { Missing, File, LinkedFile, Folder, Link, Fifo, Socket, Device };
ObjectKind ObjectAt(const std::string& path);

// Creates the one folder named (mode 0755). False when it exists already or cannot be made.
bool CreateFolder(const std::string& path);

// Replaces `target` with a copy of `source`: the copy goes to a temporary file in the target's
// folder, is flushed to disk and renamed over the target, so the target is whole-old or
// whole-new after any failure or crash, and a running executable can be replaced. The new file
// keeps the old target's read, write and execute bits, or the source's for a new target, and
// never a set-user-ID, set-group-ID or sticky bit. False on any failure, and then the target
// is as it was and no temporary file is left.
bool CopyFileReplace(const std::string& source, const std::string& target);

// Replaces `path` with a file holding exactly `content`, as CopyFileReplace does: whole-old or
// whole-new after any failure or crash. A new file gets mode 0644. False on any failure.
bool WriteFileReplace(const std::string& path, const std::string& content);

// The same, with the new content written first under `temporary`, a name in `path`'s folder,
// and whatever file stood there removed first. For a writer that holds the folder alone (under
// a lock): a kill before the move leaves a name its next run knows and removes, where the
// random names of the form above would pile up.
bool WriteFileReplace(const std::string& path, const std::string& content,
                      const std::string& temporary);

// Renames `from` to `to`, replacing a file that stands there (never a folder). False on failure.
bool RenameReplacing(const std::string& from, const std::string& to);

// Removes a file, or whatever else but a folder stands at the name: a link itself (a link to a
// folder included, never what it leads to), a FIFO, a socket, a device node. False when it is
// missing, a folder, or cannot be removed.
bool RemoveFile(const std::string& path);

// Removes the folder at `path` when it is empty. False otherwise.
bool RemoveEmptyFolder(const std::string& path);

// Renames `from` to `to` when nothing stands at `to`; never replaces anything. False on
// failure (EEXIST when `to` is taken).
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// `path` absolute, with every link and every "." and ".." resolved as the system opens it;
// empty when it cannot be (a missing file, a link that leads nowhere).
std::string ResolvedPath(const std::string& path);

// True when any directory entry of that name exists, a folder included.
bool PathExists(const std::string& path);

// True when `path` names a folder.
bool IsDirectory(const std::string& path);

// True when the last component of `path` reaches an existing file or folder that is stored
// under another name: a short 8.3 alias on Windows ("MEROVE~1.EXE"). Never on POSIX. A file
// written there would take the alias as its own name while the real one goes.
bool IsAliasName(const std::string& path);

// True when both paths name one existing file (links followed), so that writing through one
// changes the other. False when either is missing.
bool IsSameFile(const std::string& first, const std::string& second);

// The running executable's absolute path, symbolic links resolved; empty when unknown.
std::string ExecutablePath();

// Makes `path` the process's current directory. False on failure.
bool ChangeCurrentFolder(const std::string& path);

// The current directory, ending without a separator; empty when unknown.
std::string CurrentFolder();

// What a file's status holds: times in whole seconds since the epoch, the Windows-style
// attribute bits, and the POSIX permission bits.
struct FileStatus {
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
  std::int64_t created = 0;  // no settable creation time here: reported as the change time
  std::uint32_t attributes = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
};

bool GetFileStatus(const std::string& path, FileStatus& status);

// Sets the modification and access times. A zero modification time leaves the times alone.
// False on failure.
bool SetFileTimes(const std::string& path, std::int64_t modified, std::int64_t accessed);

// Applies Windows-style attributes: read-only turns the write bits off; 0 or normal makes an
// ordinary writable file (owner read and write added). Other bits have no POSIX meaning and
// are ignored. False on failure.
bool ApplyFileAttributes(const std::string& path, std::uint32_t attributes);

// Sets the permission bits (07777 of `mode`). False on failure.
bool SetFilePermissions(const std::string& path, std::uint32_t mode);

// The system's words for why the latest failed operation of this layer on this thread failed
// ("Read-only file system"), for the log. Meaningful only right after a function here gave
// false; StartDetached (Process.h) leaves its reason here too.
std::string LastErrorText();

// Applies permission bits as a downloaded archive records them: only read, write and execute
// (0777 of `mode`), and of those only what the process's umask lets a new file have. Never
// set-user-ID, set-group-ID or sticky. False on failure.
bool ApplyArchivedPermissions(const std::string& path, std::uint32_t mode);

// True when `path` names a regular file (links followed). A device, FIFO, socket or folder is
// not one, so it is never read as if it were a listed file.
bool IsRegularFile(const std::string& path);

// Bytes free for an unprivileged writer on the file system that holds `path`; -1 when unknown.
std::int64_t FreeSpace(const std::string& path);

// The size of the file system that holds `path`, in bytes; -1 when unknown.
std::int64_t VolumeSize(const std::string& path);

// std::fopen for a path as the system names it (ToNativePath's form): on Windows the UTF-8
// name reaches the wide call, so no code page and no length limit stands in its way.
std::FILE* OpenNativeStream(const std::string& nativePath, const char* mode);

// Asks the system to start writing `length` bytes of `file` from byte `from` on to the disk,
// without waiting for them, so that a later durability barrier finds little left to do. Only
// a hint: nothing is flushed from the stream's own buffer and nothing fails.
void StartWriteback(std::FILE* file, std::uint64_t from, std::uint64_t length);

// Asks the system to start reading the first `length` bytes of the regular file at `path`
// into its cache, without waiting for them, so that a later read finds them there. Only a
// hint: nothing else is opened, nothing is waited on and nothing fails.
void StartReadahead(const std::string& path, std::uint64_t length);

// The names of what `folder` holds ("." and ".." left out), in no particular order; empty when
// it cannot be read. Names are as ToNativePath's form would give them back.
std::vector<std::string> FolderNames(const std::string& folder);

// What `_splitpath` gives of a path: the drive (always empty here) and the folder with its
// trailing separator (empty when the path names no folder).
void SplitPath(const std::string& path, std::string& drive, std::string& folder);

}  // namespace platform
