#include "ManifestSigning.h"

#include <cstdio>

#include "CommandTable.h"
#include "ReleaseHistory.h"
#include "update/ManifestAuthenticity.h"
#include "update/ManifestResponse.h"
#include "update/ManifestSignature.h"

namespace release_tool {

namespace {

bool ParseRelease(const std::string& text, std::uint64_t& release) {
  if (text.empty() || text.size() > 12 || text[0] == '0') return false;
  release = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    release = release * 10 + std::uint64_t(c - '0');
  }
  return release <= update::kMaxRelease;
}

// A manifest of the site and the number it carries when it verifies under `key`.
struct KnownRelease {
  std::uint64_t release = 0;
  std::filesystem::path holder;
};

// Reads `manifest` (missing is fine) and raises `known` to its number when it verifies.
// Returns 0, or the exit status after saying why; `verified` tells whether it counted.
int Consider(const std::filesystem::path& manifest, const update::ed25519::PublicKey& key,
             KnownRelease& known, bool& verified) {
  std::string text, error;
  verified = false;
  if (const int status = ReadSiteManifest(manifest, text, error, true); status != 0) {
    std::fprintf(stderr, "merovel-release publish: %s\n", error.c_str());
    return status;
  }
  if (text.empty()) return kDone;
  const update::SignatureVerdict verdict = update::VerifyManifest(text, {key});
  verified = verdict.verified;
  if (verified && verdict.release > known.release) known = {verdict.release, manifest};
  return kDone;
}

}  // namespace

int TakeSigningOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       SigningOptions& options) {
  std::string keyFile;
  bool releaseGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool isKey = args[i] == "--sign-key", isRelease = args[i] == "--release";
    if (args[i] == "--release-jump") {
      options.jump = true;
      continue;
    }
    if (!isKey && !isRelease) {
      rest.push_back(args[i]);
      continue;
    }
    if (i + 1 == args.size()) {
      std::fprintf(stderr, "merovel-release publish: %s needs a value\n", args[i].c_str());
      return kUsageError;
    }
    const std::string& value = args[++i];
    if (isKey) {
      keyFile = value;
      continue;
    }
    std::uint64_t release = 0;
    if (!ParseRelease(value, release)) {
      std::fprintf(stderr, "merovel-release publish: --release %s: not a number from 1 to %llu\n",
                   value.c_str(), static_cast<unsigned long long>(update::kMaxRelease));
      return kUsageError;
    }
    if (release > update::kMaxRelease - kReleaseHeadroom) {
      std::fprintf(stderr,
                   "merovel-release publish: --release %s: above %llu; the top %llu numbers are "
                   "kept for the publishes after it, each one higher\n",
                   value.c_str(),
                   static_cast<unsigned long long>(update::kMaxRelease - kReleaseHeadroom),
                   static_cast<unsigned long long>(kReleaseHeadroom));
      return kUsageError;
    }
    options.release = release;
    releaseGiven = true;
  }
  if (releaseGiven && keyFile.empty()) {
    std::fprintf(stderr, "merovel-release publish: --release only goes with --sign-key\n");
    return kUsageError;
  }
  if (options.jump && !releaseGiven) {
    std::fprintf(stderr, "merovel-release publish: --release-jump only goes with --release\n");
    return kUsageError;
  }
  if (keyFile.empty()) return 0;
  std::string error;
  if (const int status = ReadSecretKeyFile(keyFile, options.pair, error); status != 0) {
    std::fprintf(stderr, "merovel-release publish: %s\n", error.c_str());
    return status;
  }
  options.sign = true;
  return 0;
}

int ChooseRelease(const SigningOptions& options, const std::filesystem::path& live,
                  const std::vector<std::filesystem::path>& kept, std::uint64_t& release) {
  KnownRelease known;
  bool verified = false;
  for (const auto& manifest : kept) {
    if (const int status = Consider(manifest, options.pair.key, known, verified); status != 0) {
      return status;
    }
  }
  // The live manifest goes last, so that on a tie it is the one named.
  const KnownRelease fromKept = known;
  known = {};
  if (const int status = Consider(live, options.pair.key, known, verified); status != 0) {
    return status;
  }
  std::error_code ec;
  if (!verified && std::filesystem::exists(std::filesystem::symlink_status(live, ec))) {
    std::fprintf(stderr,
                 "merovel-release publish: note: %s does not verify under the signing key; its "
                 "release number is not counted%s\n",
                 live.c_str(), kept.empty() ? " (after a change of key, give --release once)" : "");
  }
  if (fromKept.release > known.release) known = fromKept;
  if (options.release) {
    release = *options.release;
  } else if (known.release >= update::kMaxRelease) {
    std::fprintf(stderr,
                 "merovel-release publish: %s: holds release %llu, the highest a manifest can "
                 "carry; no later release can be signed\n",
                 known.holder.c_str(), static_cast<unsigned long long>(known.release));
    return kFailed;
  } else {
    release = known.release + 1;
  }
  if (options.release && !options.jump && release > known.release &&
      release - known.release > kReleaseStep) {
    const std::string highest =
        known.holder.empty() ? std::string(
                                   "no manifest of the site verifies under the signing key, so the "
                                   "highest known release is 0")
                             : known.holder.string() + " holds release " +
                                   std::to_string(known.release) + ", the highest known";
    std::fprintf(stderr,
                 "merovel-release publish: --release %llu: more than %llu above the highest "
                 "known release (%s); every launcher that stores it refuses any lower number "
                 "for good, so give --release-jump too if the leap is meant\n",
                 static_cast<unsigned long long>(release),
                 static_cast<unsigned long long>(kReleaseStep), highest.c_str());
    return kUsageError;
  }
  if (release < known.release) {
    std::fprintf(stderr,
                 "merovel-release publish: %s: holds release %llu; launchers that stored it "
                 "would refuse release %llu\n",
                 known.holder.c_str(), static_cast<unsigned long long>(known.release),
                 static_cast<unsigned long long>(release));
    return kFailed;
  }
  return kDone;
}

bool SignManifest(std::string& manifest, const SigningOptions& options, std::uint64_t release,
                  const std::string& manifestPath) {
  const std::size_t marker = manifest.find(update::kHtmlEndMarker);
  if (marker == std::string::npos) {
    std::fprintf(stderr, "merovel-release publish: %s: no \"[HTML_END]\" to sign before\n",
                 manifestPath.c_str());
    return false;
  }
  const std::size_t lineStart = manifest.find_last_of("\r\n", marker);
  const std::size_t at = lineStart == std::string::npos ? 0 : lineStart + 1;
  std::string signedText = manifest;
  signedText.insert(at, update::UnsignedSignatureLine(release));

  // The text as it is now, with an empty value, is exactly what a launcher will verify.
  update::ed25519::Signature signature;
  if (!update::ed25519::Sign(options.pair.secret, options.pair.key, signedText, signature) ||
      !update::InsertSignatureValue(signedText, signature)) {
    std::fprintf(stderr,
                 "merovel-release publish: %s: cannot be signed (does the page hold \"%s\", or "
                 "do the key file's halves not belong together?)\n",
                 manifestPath.c_str(), std::string(update::kSignatureTag).c_str());
    return false;
  }
  const update::SignatureVerdict verdict = update::VerifyManifest(signedText, {options.pair.key});
  if (!verdict.verified || verdict.release != release) {
    std::fprintf(stderr, "merovel-release publish: %s: the signed manifest does not verify\n",
                 manifestPath.c_str());
    return false;
  }
  manifest = std::move(signedText);
  return true;
}

bool TakeKeyOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                    std::vector<std::string>& keys) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--key") {
      rest.push_back(args[i]);
      continue;
    }
    std::vector<update::ed25519::PublicKey> parsed;
    if (i + 1 == args.size() || args[i + 1].empty() || !update::ParseKeyList(args[i + 1], parsed) ||
        parsed.size() != 1) {
      std::fprintf(stderr, "merovel-release check: --key %s: not an Ed25519 public key in base64\n",
                   i + 1 < args.size() ? args[i + 1].c_str() : "");
      return false;
    }
    keys.push_back(args[++i]);
  }
  return true;
}

bool ReportSignature(const std::string& path, const std::string& text,
                     const std::vector<std::string>& keys) {
  std::vector<update::ed25519::PublicKey> parsed;
  for (const std::string& key : keys) {
    std::vector<update::ed25519::PublicKey> one;
    update::ParseKeyList(key, one);
    parsed.insert(parsed.end(), one.begin(), one.end());
  }
  const update::SignatureVerdict verdict = update::VerifyManifest(text, parsed);
  if (verdict.verified) {
    std::printf("signature\tgood\trelease %llu\n",
                static_cast<unsigned long long>(verdict.release));
    return true;
  }
  const std::string cause = verdict.parse == update::SignatureParse::Ok
                                ? "it does not verify under the key(s) given"
                                : update::DescribeSignatureParse(verdict.parse);
  std::printf("signature\tbad\t%s\n", cause.c_str());
  std::fprintf(stderr,
               "merovel-release check: %s: bad signature (%s); a launcher built with the key(s) "
               "would refuse it and change nothing\n",
               path.c_str(), cause.c_str());
  return false;
}

}  // namespace release_tool
