#include "digest/GcryptLibrary.h"

#include <gcrypt.h>

namespace digest {

// libgcrypt wants its version check before any other call, once per process; a function-local
// static makes the first caller run it while any other waits. Secure memory is left off: the
// launcher handles nothing secret, and the publisher's tool holds its seed only for one
// command's run.
bool GcryptLibraryReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

}  // namespace digest
