#include "platform/FileIdentity.h"

#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "platform/posix/FileDescriptor.h"

namespace platform {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000LL;

std::int64_t Nanoseconds(const struct timespec& time) {
  // Widened first, so a 32-bit time_t cannot overflow: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

FileIdentity IdentityFrom(const struct stat& st) {
  FileIdentity identity;
  identity.size = static_cast<std::uint64_t>(st.st_size);
  identity.modified = Nanoseconds(st.st_mtim);
  // The inode's last change, not its creation: a chmod moves it too.
  identity.changed = Nanoseconds(st.st_ctim);
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.file = static_cast<std::uint64_t>(st.st_ino);
  return identity;
}

}  // namespace

bool IdentityOfFile(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  // stat follows links, so a link yields its target's identity.
  if (::stat(ToNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = IdentityFrom(st);
  return true;
}

bool IdentityOfFolder(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(ToNativePath(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  identity = IdentityFrom(st);
  return true;
}

bool IdentityOfOpenFile(std::FILE* file, FileIdentity& identity) {
  struct stat st {};
  if (file == nullptr || ::fstat(DescriptorOfStream(file), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  identity = IdentityFrom(st);
  return true;
}

}  // namespace platform
