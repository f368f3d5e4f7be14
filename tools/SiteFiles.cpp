#include "SiteFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Descriptor.h"
#include "InputFile.h"

namespace release_tool {

namespace {

std::string Cause(const std::string& path) { return path + ": " + std::strerror(errno); }

// The plain read and write loop, for file systems where copy_file_range does not work.
bool CopyByReading(int in, int out, const std::string& source, const std::string& target,
                   std::string& error) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = Cause(source);
      return false;
    }
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        error = Cause(target);
        return false;
      }
      done += put;
    }
  }
}

}  // namespace

bool CopyServedFile(const std::string& source, const std::string& target, std::string& error) {
  InputStatus status;
  Descriptor in(OpenRegularFile(source, LinkRule::Refuse, status, error));
  if (in.get() < 0) return false;
  // A link at the target's name is never written through.
  Descriptor out(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) {
    error = Cause(target);
    return false;
  }
  bool copied = false;
  bool kernelCopy = true;
  for (;;) {
    const ssize_t moved = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (moved > 0) {
      copied = true;
      continue;
    }
    if (moved == 0) break;
    if (errno == EINTR) continue;
    // Not supported between these files: fall back before anything was copied; a failure
    // part-way is a real one (a full disk, a read error).
    if (!copied && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
      kernelCopy = false;
      break;
    }
    error = Cause(target);
    return false;
  }
  if (!kernelCopy && !CopyByReading(in.get(), out.get(), source, target, error)) return false;
  if (!out.Close()) {
    error = Cause(target);
    return false;
  }
  return true;
}

bool SyncFileSystemOf(const std::string& path, std::string& error) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::syncfs(folder.get()) != 0) {
    error = Cause(path);
    return false;
  }
  return true;
}

}  // namespace release_tool
