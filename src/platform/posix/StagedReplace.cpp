#include "platform/StagedReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/ReplaceableTarget.h"

namespace platform {

namespace {

bool CopyInto(int in, int out) {
  static constexpr std::size_t kChunk = 1 << 16;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    const char* data = buffer.data();
    std::size_t left = static_cast<std::size_t>(got);
    while (left > 0) {
      if (faults::Injected(faults::Call::Write)) return false;
      const ssize_t put = ::write(out, data, left);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      data += put;
      left -= static_cast<std::size_t>(put);
    }
  }
}

// Leaves errno as the failed step set it, whatever the clean-up does.
bool FailAndRemove(const std::string& path) {
  const int reason = errno;
  ::unlink(path.c_str());
  errno = reason;
  return false;
}

}  // namespace

bool StageFile(const std::string& source, const std::string& staged, const std::string& target) {
  const std::string nativeSource = ToNativePath(source);
  const std::string nativeStaged = ToNativePath(staged);
  const std::string nativeTarget = ToNativePath(target);
  FileDescriptor in(::open(nativeSource.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return false;
  struct stat sourceStat {};
  if (::fstat(in.get(), &sourceStat) != 0) return false;
  if (!S_ISREG(sourceStat.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // Read, write and execute only: a special bit the source may carry never reaches a target.
  mode_t mode = sourceStat.st_mode & 0777;
  if (!MayReplace(nativeTarget, mode)) return false;
  if (::fchmod(in.get(), mode) != 0) return false;
  // A rename replaces a link at the staged name itself, never what it points to.
  if (faults::Injected(faults::Call::Rename)) return false;
  if (::rename(nativeSource.c_str(), nativeStaged.c_str()) == 0) return true;
  if (errno != EXDEV) return false;

  // Another file system (a folder mounted inside the program folder): a copy of our own, made
  // as a new file that no link can redirect.
  struct stat stagedStat {};
  if (::lstat(nativeStaged.c_str(), &stagedStat) == 0) {
    if (S_ISDIR(stagedStat.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (::unlink(nativeStaged.c_str()) != 0) return false;
  }
  FileDescriptor out(
      ::open(nativeStaged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return false;
  if (!CopyInto(in.get(), out.get()) || ::fchmod(out.get(), mode) != 0) {
    return FailAndRemove(nativeStaged);
  }
  if (!out.Close()) return FailAndRemove(nativeStaged);
  return true;
}

bool MakeDurable(const std::vector<std::string>& files) {
  // The files by the file system they are on: usually one for the whole batch, and one syncfs
  // for it instead of an fsync per file.
  std::map<dev_t, std::vector<std::string>> byDevice;
  for (const std::string& file : files) {
    const std::string native = ToNativePath(file);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return false;
    }
    byDevice[st.st_dev].push_back(native);
  }
  for (const auto& [device, names] : byDevice) {
    FileDescriptor first(::open(names.front().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!first.valid()) return false;
    if (!faults::Injected(faults::Call::Barrier) && ::syncfs(first.get()) == 0) continue;
    // A file system that cannot take the barrier gets each of its files flushed instead.
    for (const std::string& name : names) {
      FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid() || faults::Injected(faults::Call::Barrier) || ::fsync(fd.get()) != 0) {
        return false;
      }
    }
  }
  return true;
}

bool RenameOver(const std::string& staged, const std::string& target) {
  const std::string nativeTarget = ToNativePath(target);
  mode_t unused = 0;
  if (!MayReplace(nativeTarget, unused)) return false;
  if (faults::Injected(faults::Call::Rename)) return false;
  return ::rename(ToNativePath(staged).c_str(), nativeTarget.c_str()) == 0;
}

void SyncFolder(const std::string& folder) {
  FileDescriptor fd(::open(ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid() && !faults::Injected(faults::Call::Barrier)) ::fsync(fd.get());
}

void RemoveMovedAside(const std::string&) {
  // A file in use is replaced in place here: nothing is ever moved aside.
}

}  // namespace platform
