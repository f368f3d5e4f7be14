// libgcrypt, started once for the whole process: SHA-256 of the release index and its files,
// and Ed25519 of the manifest's signature, all go through it.
#pragma once

namespace digest {

// Runs libgcrypt's version check and finishes its initialisation the first time it is called,
// from whichever thread; later calls, from any thread, only return the first call's result.
// False when the library linked is older than the headers the program was built with: then
// no other libgcrypt call may be made.
bool GcryptLibraryReady();

}  // namespace digest
