// The publisher's secret key file, as `merovel-release keygen` writes it:
//
//   merovel-release Ed25519 secret key
//   secret BASE64      (the 32-byte seed)
//   public BASE64      (the 32-byte public key, as launchers are built with)
//
// Lines end with LF. The public half is kept beside the seed so that the key a launcher needs
// can always be read back from the file.
#pragma once

#include <string>

#include "digest/Ed25519.h"

namespace release_tool {

struct SecretKeyPair {
  update::ed25519::SecretKey secret{};
  update::ed25519::PublicKey key{};
};

std::string FormatSecretKeyFile(const SecretKeyPair& pair);

// Creates `path` with mode 0600 and writes `pair` into it. Refuses a path that exists, so a
// key in use is never overwritten. False with the cause in `error`.
bool WriteNewSecretKeyFile(const std::string& path, const SecretKeyPair& pair, std::string& error);

// Reads a key file. Returns 0, or the exit status with the cause in `error`: kRefusedInput
// when it is no regular file (a FIFO is never waited on), 1 when it cannot be read or is not
// of the form above.
int ReadSecretKeyFile(const std::string& path, SecretKeyPair& pair, std::string& error);

}  // namespace release_tool
