#include "ManifestSigning.h"

#include <cstdio>

#include "CommandTable.h"
#include "platform/FileSystem.h"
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

// The release number of the manifest being replaced, 0 when there is none to read.
std::uint64_t ReplacedRelease(const std::string& path) {
  std::string text;
  if (platform::ReadWholeFile(path, text) != platform::ReadResult::Ok) return 0;
  update::ManifestSignature found;
  if (update::ParseManifestSignature(text, found) != update::SignatureParse::Ok) return 0;
  return found.release;
}

}  // namespace

int TakeSigningOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       SigningOptions& options) {
  std::string keyFile;
  bool releaseGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool isKey = args[i] == "--sign-key", isRelease = args[i] == "--release";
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
    options.release = release;
    releaseGiven = true;
  }
  if (releaseGiven && keyFile.empty()) {
    std::fprintf(stderr, "merovel-release publish: --release only goes with --sign-key\n");
    return kUsageError;
  }
  if (keyFile.empty()) return 0;
  std::string error;
  if (!ReadSecretKeyFile(keyFile, options.pair, error)) {
    std::fprintf(stderr, "merovel-release publish: %s\n", error.c_str());
    return 1;
  }
  options.sign = true;
  return 0;
}

bool SignManifest(std::string& manifest, const SigningOptions& options,
                  const std::string& replacedPath) {
  const std::uint64_t replaced = ReplacedRelease(replacedPath);
  const std::uint64_t release = options.release ? *options.release : replaced + 1;
  if (release < replaced || release > update::kMaxRelease) {
    std::fprintf(stderr,
                 "merovel-release publish: %s: holds release %llu; launchers that stored it "
                 "would refuse release %llu\n",
                 replacedPath.c_str(), static_cast<unsigned long long>(replaced),
                 static_cast<unsigned long long>(release));
    return false;
  }
  const std::size_t marker = manifest.find(update::kHtmlEndMarker);
  if (marker == std::string::npos) {
    std::fprintf(stderr, "merovel-release publish: %s: no \"[HTML_END]\" to sign before\n",
                 replacedPath.c_str());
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
                 replacedPath.c_str(), std::string(update::kSignatureTag).c_str());
    return false;
  }
  const update::SignatureVerdict verdict = update::VerifyManifest(signedText, {options.pair.key});
  if (!verdict.verified || verdict.release != release) {
    std::fprintf(stderr, "merovel-release publish: %s: the signed manifest does not verify\n",
                 replacedPath.c_str());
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
    if (i + 1 == args.size() || args[i + 1].empty() ||
        !update::ParseKeyList(args[i + 1], parsed) || parsed.size() != 1) {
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
