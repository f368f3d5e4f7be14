#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/CodePage.h"
#include "platform/FaultInjection.h"
#include "platform/PathComponents.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/ReplaceableTarget.h"

namespace platform {

std::string ToNativePath(const std::string& path) {
  return ReplaceChar(path, '\\', '/', ActiveCodePage());
}

std::string AbsolutePath(const std::string& path) {
  std::string native = ToNativePath(path);
  if (!native.empty() && native[0] == '/') return native;
  std::string cwd = CurrentFolder();
  if (cwd.empty()) return native;
  if (cwd.back() != '/') cwd += '/';
  return cwd + native;
}

namespace {

// The errno that says why the object `mode` describes is no regular file.
int NotAFileError(mode_t mode) {
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISLNK(mode)) return ELOOP;
  return EINVAL;
}

// Opens a regular file, and nothing else: what lstat (or stat, following a link) shows to be
// something else is never opened, so a device is never touched; and the open itself does not
// wait, so a FIFO swapped in after the check still cannot hold it. Without `followLink` (one of
// the launcher's own files) a link at the name itself fails, and so does a file with another
// hard link: that other name may lie outside the program folder, and every write here would
// reach it. Such a file is emptied (O_TRUNC) only once it is known to be the name's alone. -1
// with errno on failure.
int OpenRegularFile(const std::string& native, int flags, bool followLink) {
  struct stat st {};
  const int found = followLink ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
  if (found == 0 && !S_ISREG(st.st_mode)) {
    errno = NotAFileError(st.st_mode);
    return -1;
  }
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  flags |= O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  FileDescriptor fd(::open(native.c_str(), flags, 0644));
  if (!fd.valid()) return -1;
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = NotAFileError(st.st_mode);
    return -1;
  }
  if (!followLink && st.st_nlink > 1) {
    errno = EMLINK;
    return -1;
  }
  if (truncate && ::ftruncate(fd.get(), 0) != 0) return -1;
  // A regular file never blocks: reads and writes go on as on any descriptor.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

ReadResult ReadRegularFile(const std::string& path, bool followLink, std::uint64_t limit,
                           std::string& content) {
  content.clear();
  FileDescriptor fd(OpenRegularFile(ToNativePath(path), O_RDONLY, followLink));
  if (!fd.valid()) return ReadResult::OpenFailed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadResult::SizeFailed;
  // Told before a byte of memory is taken for it: a sparse file can claim any size.
  if (st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > std::min<std::uint64_t>(limit, UINT32_MAX)) {
    errno = EFBIG;
    return ReadResult::SizeFailed;
  }
  std::string buffer(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd.get(), buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ReadResult::ReadFailed;
    done += static_cast<std::size_t>(got);
  }
  content = std::move(buffer);
  return ReadResult::Ok;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& content) {
  return ReadRegularFile(path, true, UINT32_MAX, content);
}

ReadResult ReadOwnFile(const std::string& path, std::string& content, std::uint64_t limit) {
  return ReadRegularFile(path, false, limit, content);
}

std::FILE* OpenOwnFile(const std::string& path, OwnFileMode mode) {
  int flags = O_RDONLY;
  const char* streamMode = "rb";
  if (mode == OwnFileMode::Append) {
    flags = O_WRONLY | O_CREAT | O_APPEND;
    streamMode = "ab";
  } else if (mode == OwnFileMode::Truncate) {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
    streamMode = "wb";
  }
  FileDescriptor fd(OpenRegularFile(ToNativePath(path), flags, false));
  if (!fd.valid()) return nullptr;
#ifdef MEROVEL_FAULT_INJECTION
  // The launcher's own files are all it writes through streams: those are the ones whose
  // writes and close a test makes fail.
  std::FILE* stream = mode == OwnFileMode::Read ? ::fdopen(fd.get(), streamMode)
                                                : faults::InjectableStream(fd.get(), streamMode);
#else
  std::FILE* stream = ::fdopen(fd.get(), streamMode);
#endif
  if (stream != nullptr) fd.release();
  return stream;
}

std::FILE* OpenFileToRead(const std::string& path) {
  FileDescriptor fd(OpenRegularFile(ToNativePath(path), O_RDONLY, true));
  if (!fd.valid()) return nullptr;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::FILE* stream = ::fdopen(fd.get(), "rb");
  if (stream == nullptr) return nullptr;
  fd.release();
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

ObjectKind ObjectAt(const std::string& path) {
  struct stat st {};
  if (::lstat(ToNativePath(path).c_str(), &st) != 0) return ObjectKind::Missing;
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? ObjectKind::LinkedFile : ObjectKind::File;
  if (S_ISDIR(st.st_mode)) return ObjectKind::Folder;
  if (S_ISLNK(st.st_mode)) return ObjectKind::Link;
  if (S_ISFIFO(st.st_mode)) return ObjectKind::Fifo;
  if (S_ISSOCK(st.st_mode)) return ObjectKind::Socket;
  return ObjectKind::Device;
}

bool CreateFolder(const std::string& path) {
  return ::mkdir(ToNativePath(path).c_str(), 0755) == 0;
}

namespace {

// A native path: here `\\` is an ordinary byte of a name, so only `/` separates.
std::string FolderOf(const std::string& nativePath) {
  const std::size_t slash = nativePath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return nativePath.substr(0, slash);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    if (faults::Injected(faults::Call::Write)) return false;
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// A name in the target's folder that no other copy will pick, so the rename stays on one
// file system and a crash leaves at most a stray temporary file, never a torn target. With
// `fixed`, that name instead, whatever stood there removed first (a link itself, never what it
// points to).
FileDescriptor CreateTemporaryBeside(const std::string& nativeTarget, const std::string* fixed,
                                     std::string& tempPath) {
  if (fixed != nullptr) {
    tempPath = *fixed;
    ::unlink(tempPath.c_str());
    return FileDescriptor(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  }
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string folder = FolderOf(nativeTarget);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".~copy%016llx",
                  static_cast<unsigned long long>(random()));
    tempPath = folder + "/" + suffix;
    FileDescriptor fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return FileDescriptor(-1);
}

// Puts a new file in `nativeTarget`'s place: `fill` writes it into a temporary file beside the
// target, which is flushed to disk and renamed over the target. The permission bits are the
// old target's, or `newMode` for a new target. Only a file is ever replaced; a folder in the
// target's place stays.
template <typename Fill>
bool ReplaceAtomically(const std::string& nativeTarget, const std::string* fixedTemporary,
                       mode_t newMode, Fill&& fill) {
  mode_t mode = newMode;
  if (!MayReplace(nativeTarget, mode)) return false;

  std::string tempPath;
  FileDescriptor out = CreateTemporaryBeside(nativeTarget, fixedTemporary, tempPath);
  if (!out.valid()) return false;

  bool ok = fill(out.get());
  ok = ok && ::fchmod(out.get(), mode) == 0;
  ok = ok && !faults::Injected(faults::Call::Barrier) && ::fsync(out.get()) == 0;
  ok = out.Close() && ok;
  ok = ok && !faults::Injected(faults::Call::Rename) &&
       ::rename(tempPath.c_str(), nativeTarget.c_str()) == 0;
  if (!ok) {
    const int reason = errno;  // the failed step's, not the clean-up's
    ::unlink(tempPath.c_str());
    errno = reason;
    return false;
  }
  // The rename itself must reach the disk for the new content to survive a power cut.
  FileDescriptor folder(::open(FolderOf(nativeTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid() && !faults::Injected(faults::Call::Barrier)) ::fsync(folder.get());
  return true;
}

}  // namespace

bool CopyFileReplace(const std::string& source, const std::string& target) {
  FileDescriptor in(::open(ToNativePath(source).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  struct stat sourceStat {};
  if (::fstat(in.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) return false;

  return ReplaceAtomically(ToNativePath(target), nullptr, sourceStat.st_mode & 0777, [&](int out) {
    static constexpr std::size_t kChunk = 1 << 16;
    std::string buffer(kChunk, '\0');
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.data(), kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) return false;
    }
  });
}

bool WriteFileReplace(const std::string& path, const std::string& content) {
  return ReplaceAtomically(ToNativePath(path), nullptr, 0644,
                           [&](int out) { return WriteAll(out, content.data(), content.size()); });
}

bool WriteFileReplace(const std::string& path, const std::string& content,
                      const std::string& temporary) {
  const std::string nativeTemporary = ToNativePath(temporary);
  return ReplaceAtomically(ToNativePath(path), &nativeTemporary, 0644,
                           [&](int out) { return WriteAll(out, content.data(), content.size()); });
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  if (faults::Injected(faults::Call::Rename)) return false;
  return ::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

bool RemoveFile(const std::string& path) {
  const std::string native = ToNativePath(path);
  struct stat st {};
  // unlink never removes a folder here, but make the intent plain.
  if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(native.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::string& path) { return ::rmdir(ToNativePath(path).c_str()) == 0; }

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  const std::string nativeFrom = ToNativePath(from);
  const std::string nativeTo = ToNativePath(to);
  if (faults::Injected(faults::Call::Rename)) return false;
  if (::renameat2(AT_FDCWD, nativeFrom.c_str(), AT_FDCWD, nativeTo.c_str(), RENAME_NOREPLACE) ==
      0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: the check and the rename are two steps there.
  struct stat st {};
  if (::lstat(nativeTo.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0;
}

std::string ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(ToNativePath(path).c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string text(resolved);
  std::free(resolved);
  return text;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(ToNativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsAliasName(const std::string&) {
  // A name here is the file's one name: no file system here makes aliases of names.
  return false;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(ToNativePath(first).c_str(), &a) != 0) return false;
  if (::stat(ToNativePath(second).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1] = {};
  const ssize_t got = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (got <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(got));
}

bool ChangeCurrentFolder(const std::string& path) {
  return ::chdir(ToNativePath(path).c_str()) == 0;
}

std::string CurrentFolder() {
  char buffer[PATH_MAX + 1] = {};
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

bool GetFileStatus(const std::string& path, FileStatus& status) {
  struct stat st {};
  if (::stat(ToNativePath(path).c_str(), &st) != 0) return false;
  status.modified = st.st_mtim.tv_sec;
  status.accessed = st.st_atim.tv_sec;
  status.created = st.st_ctim.tv_sec;
  status.mode = st.st_mode & 07777;
  std::uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  if ((st.st_mode & 0222) == 0) attributes |= kAttributeReadOnly;
  status.attributes = attributes == 0 ? kAttributeNormal : attributes;
  return true;
}

bool SetFileTimes(const std::string& path, std::int64_t modified, std::int64_t accessed) {
  if (modified == 0) return true;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessed != 0 ? accessed : modified);
  times[1].tv_sec = static_cast<time_t>(modified);
  return ::utimensat(AT_FDCWD, ToNativePath(path).c_str(), times, 0) == 0;
}

bool ApplyFileAttributes(const std::string& path, std::uint32_t attributes) {
  const std::string native = ToNativePath(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttributeReadOnly) {
    mode &= ~static_cast<mode_t>(0222);
  } else {
    mode |= S_IRUSR | S_IWUSR;
  }
  return ::chmod(native.c_str(), mode) == 0;
}

bool SetFilePermissions(const std::string& path, std::uint32_t mode) {
  return ::chmod(ToNativePath(path).c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

namespace {

// The process's umask, read without changing it (a umask() pair would race other threads'
// file creations). Falls back to the strictest usual value when it cannot be read.
mode_t CurrentUmask() {
  FileDescriptor fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (fd.valid()) {
    char buffer[4096];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (got > 0) {
      buffer[got] = '\0';
      if (const char* line = std::strstr(buffer, "\nUmask:")) {
        return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
      }
    }
  }
  return 077;
}

}  // namespace

bool ApplyArchivedPermissions(const std::string& path, std::uint32_t mode) {
  const mode_t allowed = static_cast<mode_t>(mode & 0777) & ~CurrentUmask();
  return ::chmod(ToNativePath(path).c_str(), allowed) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t FreeSpace(const std::string& path) {
  if (faults::Injected(faults::Call::FreeSpace)) return -1;
  struct statvfs vfs {};
  if (::statvfs(ToNativePath(path).c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::int64_t VolumeSize(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(ToNativePath(path).c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(ToNativePath(folder).c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::FILE* OpenNativeStream(const std::string& nativePath, const char* mode) {
  return std::fopen(nativePath.c_str(), mode);
}

void StartWriteback(std::FILE* file, std::uint64_t from, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(DescriptorOfStream(file), static_cast<off_t>(from), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)from;
  (void)length;
#endif
}

void StartReadahead(const std::string& path, std::uint64_t length) {
  FileDescriptor fd(OpenRegularFile(ToNativePath(path), O_RDONLY, true));
  if (fd.valid()) ::posix_fadvise(fd.get(), 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

void SplitPath(const std::string& path, std::string& drive, std::string& folder) {
  drive.clear();
  const std::size_t last = LastSeparator(path, ActiveCodePage());
  folder = last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string LastErrorText() {
  const int reason = errno;
  char text[256] = {};
  // The GNU form: it may return a static text instead of filling `text`.
  return ::strerror_r(reason, text, sizeof text);
}

}  // namespace platform
