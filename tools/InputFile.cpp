/*
 * Files are opened non-blocking and judged through the open descriptor, so the file that was
 * checked is the very one that is read, even if the name is given to another file meanwhile.
 * OpenRegularFile does this for the whole file; the stream, examine and read functions call it and
 * differ in what they make of the descriptor. Failures travel as an InputStatus plus a message,
 * and ExitStatusOf turns that status into the tool's exit status.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommandTable.h"
#include "Descriptor.h"

namespace release_tool {

int OpenRegularFile(const std::string& path, LinkRule links, InputStatus& status,
                    std::string& error) {
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == LinkRule::Refuse ? O_NOFOLLOW : 0);
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    // Kept before lstat below, which may overwrite errno.
    const int cause = errno;
    // The open's errno alone does not tell a link at the name itself from a loop of links among
    // its folders, so lstat looks at the name.
    struct stat st {};
    if (cause == ENOENT) {
      status = InputStatus::Missing;
      error = path + ": " + std::strerror(cause);
    } else if (links == LinkRule::Refuse && ::lstat(path.c_str(), &st) == 0 &&
               S_ISLNK(st.st_mode)) {
      status = InputStatus::NotRegular;
      error = path + ": a symbolic link, which is never followed here";
    } else {
      status = InputStatus::Unreadable;
      error = path + ": " + std::strerror(cause);
    }
    return -1;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    status = InputStatus::Unreadable;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    status = folder ? InputStatus::Folder : InputStatus::NotRegular;
    error = path + (folder ? ": is a folder" : ": not a regular file (a FIFO, socket or device)");
    return -1;
  }
  // A regular file never blocks; the flag goes so that reads behave as usual.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  status = InputStatus::Ok;
  return fd.release();
}

Stream OpenRegularStream(const std::string& path, LinkRule links, std::string& error) {
  InputStatus status;
  Descriptor fd(OpenRegularFile(path, links, status, error));
  if (fd.get() < 0) return nullptr;
  // fdopen takes the descriptor over only when it succeeds. Until then `fd` still owns it and
  // closes it on the failing return.
  Stream stream(::fdopen(fd.get(), "rb"));
  if (!stream) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The stream closes it now.
  fd.release();
  return stream;
}

InputStatus ExamineFile(const std::string& path, LinkRule links, std::string& error) {
  InputStatus status;
  const Descriptor fd(OpenRegularFile(path, links, status, error));
  return status;
}

InputStatus ReadRegularFile(const std::string& path, LinkRule links, std::string& content,
                            std::string& error) {
  // Cleared before the open, so a missing file leaves empty text; ReadSiteManifest relies on that.
  content.clear();
  InputStatus status;
  const Descriptor fd(OpenRegularFile(path, links, status, error));
  if (fd.get() < 0) return status;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that interrupts the read before any byte came is no failure; the read is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + ": " + std::strerror(errno);
      // A file read halfway is dropped, so the caller never holds part of one.
      content.clear();
      return InputStatus::Unreadable;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return InputStatus::Ok;
}

int ExitStatusOf(InputStatus status) {
  switch (status) {
    case InputStatus::Ok: return kDone;
    case InputStatus::NotRegular: return kRefusedInput;
    case InputStatus::Missing:
    case InputStatus::Folder:
    case InputStatus::Unreadable: break;
  }
  return kFailed;
}

}  // namespace release_tool
