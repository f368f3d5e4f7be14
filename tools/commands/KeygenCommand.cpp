// merovel-release keygen: a new signing key for the publisher. The secret half stays in the
// file; the public half, printed, is what launchers are built with (MEROVEL_MANIFEST_KEYS).
#include <cstdio>

#include "CommandTable.h"
#include "Outcome.h"
#include "SecretKeyFile.h"
#include "manifest/Base64.h"

namespace release_tool {
namespace {

Outcome RunKeygen(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "--out" || args[1].empty()) return {kUsageError, {}};
  SecretKeyPair pair;
  if (!update::ed25519::GenerateKey(pair.secret, pair.key)) {
    return Fail(kFailed, args[1] + ": the cryptography library made no key");
  }
  std::string error;
  if (!WriteNewSecretKeyFile(args[1], pair, error)) {
    return Fail(kFailed, error);
  }
  std::printf("%s\n", update::Base64Encode(pair.key.data(), pair.key.size()).c_str());
  return Done();
}

const CommandRegistration kKeygen({
    "keygen",
    "--out KEYFILE",
    "write a new Ed25519 signing key to KEYFILE (mode 0600, never over an existing file) and\n"
    "      print its public key, the value launchers are built with",
    "Keep KEYFILE secret; give its public key to launcher builds (-DMEROVEL_MANIFEST_KEYS).\n",
    RunKeygen,
});

}  // namespace
}  // namespace release_tool
