// The publisher's side of the manifest's signature: the options publish and check take for
// it, signing the manifest that publish writes, and check's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SecretKeyFile.h"

namespace release_tool {

struct SigningOptions {
  bool sign = false;                     // --sign-key given
  SecretKeyPair pair;                    // read from the --sign-key file
  std::optional<std::uint64_t> release;  // --release N
};

// Takes "--sign-key FILE" and "--release N" out of publish's `args`, leaving the others in
// `rest` in their order, and reads the key file. Returns 0, or the exit status after saying
// why (kUsageError for a wrong option, 1 for a key file that cannot be used).
int TakeSigningOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       SigningOptions& options);

// Puts the signature line into `manifest`, on the line before its first "[HTML_END]", and
// signs it. The release number is options.release, or one more than that of the manifest at
// `replacedPath` (1 when there is none or it carries no number). A number lower than the
// replaced one's is refused: launchers that stored that one would refuse this manifest.
// False after saying why on standard error.
bool SignManifest(std::string& manifest, const SigningOptions& options,
                  const std::string& replacedPath);

// Takes every "--key KEY" out of check's `args`, leaving the others in `rest`. False after
// saying why when a key is not an Ed25519 public key in base64.
bool TakeKeyOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                    std::vector<std::string>& keys);

// Prints "signature<TAB>good<TAB>release N" or "signature<TAB>bad<TAB>CAUSE" for `text` read
// from `path`, as a launcher built with `keys` judges it. True when good.
bool ReportSignature(const std::string& path, const std::string& text,
                     const std::vector<std::string>& keys);

}  // namespace release_tool
