// The cause of an errno value, shared by both file layers: the POSIX one meets errno from every
// call, the Win32 one from the C runtime's calls. Describe() stays with each layer, which
// words the system's own error text.
#include <cerrno>

#include "platform/CFile.h"

namespace platform {

CFileException::Cause CFileException::CauseFromErrno(int error) {
  switch (error) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return accessDenied;
    case EBADF: return invalidFile;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:  // a quota is a full disk to this user
#endif
      return diskFull;
    case ESPIPE:
    case EINVAL: return badSeek;
    case EIO: return hardIO;
#ifdef ETXTBSY
    case ETXTBSY: return sharingViolation;
#endif
    default: return genericException;
  }
}

}  // namespace platform
