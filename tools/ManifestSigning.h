// The publisher's side of the manifest's signature: the options publish and check take for
// it, signing the manifest that publish writes, and check's report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Outcome.h"
#include "SecretKeyFile.h"

namespace release_tool {

// How far --release may lie above the highest release the site is known to hold, unless
// --release-jump says the leap is meant: a mistyped or pasted number would otherwise take every
// launcher that stores it that far up for good, where no later plain publish can go below it.
inline constexpr std::uint64_t kReleaseStep = 1000;
// The numbers at the top that --release never gives, so that after any number it gives there is
// room for this many publishes that each count one up.
inline constexpr std::uint64_t kReleaseHeadroom = 1'000'000'000;

struct SigningOptions {
  bool sign = false;                     // --sign-key given
  SecretKeyPair pair;                    // read from the --sign-key file
  std::optional<std::uint64_t> release;  // --release N
  bool jump = false;                     // --release-jump: N may lie any distance above
};

// Takes "--sign-key FILE", "--release N" and "--release-jump" out of publish's `args`, leaving
// the others in `rest` in their order, and reads the key file. A failure is kUsageError for a
// wrong option, a number above kMaxRelease minus kReleaseHeadroom among them; kRefusedInput
// for a key file that is no regular file, 1 for one that cannot be used.
Outcome TakeSigningOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                           SigningOptions& options);

// The release number the next signed manifest of a site carries: options.release, or one
// more than the highest number known. Known are only the numbers of manifests that verify
// under the signing key: the `live` one and the `kept` ones (an unsigned or forged live
// manifest must neither take the count back to 1 nor push it out of reach; a note on standard
// error says when the live one does not count). A number lower than a known one is refused:
// launchers that stored that manifest would refuse this one; so is one more than kReleaseStep
// above the highest known (none known counts as 0) without options.jump, with kUsageError.
// Sets `release`, or fails naming the file.
Outcome ChooseRelease(const SigningOptions& options, const std::filesystem::path& live,
                      const std::vector<std::filesystem::path>& kept, std::uint64_t& release);

// Puts the signature line carrying `release` into `manifest`, on the line before its first
// "[HTML_END]", and signs it. A failure names `manifestPath`, where the manifest goes.
Outcome SignManifest(std::string& manifest, const SigningOptions& options, std::uint64_t release,
                     const std::string& manifestPath);

// Takes every "--key KEY" out of check's `args`, leaving the others in `rest`. A usage error
// when a key is not an Ed25519 public key in base64.
Outcome TakeKeyOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       std::vector<std::string>& keys);

// Prints "signature<TAB>good<TAB>release N" or "signature<TAB>bad<TAB>CAUSE" for `text` read
// from `path`, as a launcher built with `keys` judges it; a bad one is refused input.
Outcome ReportSignature(const std::string& path, const std::string& text,
                        const std::vector<std::string>& keys);

}  // namespace release_tool
