// Only a file is ever replaced: a folder, device or FIFO in a target's place stays as it is.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace platform {

// False, with errno EISDIR for a folder and EINVAL for anything else, when something other
// than a file stands at `nativeTarget` (links followed). Otherwise true; when a file stands
// there, `mode` becomes its read, write and execute bits, which the file put in its place
// keeps. Never its set-user-ID, set-group-ID or sticky bit: a new file from the server must
// not run with its owner's rights because the old one did.
inline bool MayReplace(const std::string& nativeTarget, mode_t& mode) {
  struct stat st {};
  if (::stat(nativeTarget.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  mode = st.st_mode & 0777;
  return true;
}

}  // namespace platform
