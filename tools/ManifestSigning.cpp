/*
 * These functions number, sign and judge manifests. For a publish, TakeSigningOptions fills a
 * SigningOptions, ChooseRelease uses its key to find the highest number among the site's manifests
 * that verify, and SignManifest writes the chosen number into the text and signs it. For a check,
 * TakeKeyOptions gathers public keys as text and ReportSignature judges a manifest against them.
 * Signing and checking both rest on update::VerifyManifest, so a manifest just signed passes the
 * same test as one that is checked later.
 */
#include "ManifestSigning.h"

#include <cstdio>

#include "CommandTable.h"
#include "Outcome.h"
#include "ReleaseHistory.h"
#include "manifest/ManifestAuthenticity.h"
#include "manifest/ManifestResponse.h"
#include "manifest/ManifestSignature.h"
#include "manifest/TextFields.h"

namespace release_tool {

namespace {

// A manifest of the site and the number it carries when it verifies under `key`.
struct KnownRelease {
  // 0 stands for no verified manifest, since release numbers start at 1; `holder` is then empty.
  std::uint64_t release = 0;
  std::filesystem::path holder;
};

// Reads `manifest` (missing is fine) and raises `known` to its number when it verifies;
// `verified` tells whether it counted.
Outcome Consider(const std::filesystem::path& manifest, const update::ed25519::PublicKey& key,
                 KnownRelease& known, bool& verified) {
  std::string text, error;
  verified = false;
  // With the last argument true a missing manifest comes back as empty text and status 0, so it
  // ends at the empty check below with `verified` false. A file that exists but cannot be read
  // stops the whole choice, because its number might be the highest.
  if (const int status = ReadSiteManifest(manifest, text, error, true); status != 0) {
    return Fail(status, error);
  }
  if (text.empty()) return Done();
  const update::SignatureVerdict verdict = update::VerifyManifest(text, {key});
  verified = verdict.verified;
  // Only a strictly higher number replaces `known`, so on a tie the manifest considered first
  // stays the holder. `verified` is true even when the number did not raise anything.
  if (verified && verdict.release > known.release) known = {verdict.release, manifest};
  return Done();
}

// Refused when `release` lies more than kReleaseStep above `known` without --release-jump, or
// below it.
Outcome JudgeRelease(const SigningOptions& options, const KnownRelease& known,
                     std::uint64_t release) {
  // The order of the tests matters: the numbers are unsigned, so the difference is taken only once
  // `release` is known to be the larger. With 500 known, 1500 passes (a difference of exactly
  // 1000) and 1501 needs --release-jump. Only a number given by hand is held to this.
  if (options.release && !options.jump && release > known.release &&
      release - known.release > kReleaseStep) {
    const std::string highest =
        known.holder.empty() ? std::string(
                                   "no manifest of the site verifies under the signing key, so the "
                                   "highest known release is 0")
                             : known.holder.string() + " holds release " +
                                   std::to_string(known.release) + ", the highest known";
    return Fail(kUsageError, "--release " + std::to_string(release) + ": more than " +
                                 std::to_string(kReleaseStep) +
                                 " above the highest known release (" + highest +
                                 "); every launcher that stores it refuses any lower number for "
                                 "good, so give --release-jump too if the leap is meant");
  }
  // An equal number passes: with 7 known, 7 is accepted and 6 is refused. --release-jump does not
  // lift this test.
  if (release < known.release) {
    return Fail(kFailed,
                known.holder.string() + ": holds release " + std::to_string(known.release) +
                    "; launchers that stored it would refuse release " + std::to_string(release));
  }
  return Done();
}

}  // namespace

Outcome TakeSigningOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                           SigningOptions& options) {
  // Only the name is kept during the loop. The file is read after all the arguments have been
  // checked, so a wrong option is reported before any key is loaded.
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
      return Fail(kUsageError, args[i] + " needs a value");
    }
    // The next argument is taken as the value whatever it looks like, and the index moves past it
    // so that it does not land in `rest`.
    const std::string& value = args[++i];
    if (isKey) {
      keyFile = value;
      continue;
    }
    std::uint64_t release = 0;
    if (!update::ParseReleaseNumber(value, release)) {
      return Fail(kUsageError, "--release " + value + ": not a number from 1 to " +
                                   std::to_string(update::kMaxRelease));
    }
    // The limit itself is accepted and one above it is refused. Since kMaxRelease exceeds the
    // headroom, the subtraction cannot wrap.
    if (release > update::kMaxRelease - kReleaseHeadroom) {
      return Fail(kUsageError, "--release " + value + ": above " +
                                   std::to_string(update::kMaxRelease - kReleaseHeadroom) +
                                   "; the top " + std::to_string(kReleaseHeadroom) +
                                   " numbers are kept for the publishes after it, each one higher");
    }
    options.release = release;
    releaseGiven = true;
  }
  // The combinations are checked after the loop, so the options may come in any order.
  if (releaseGiven && keyFile.empty()) {
    return Fail(kUsageError, "--release only goes with --sign-key");
  }
  if (options.jump && !releaseGiven) {
    return Fail(kUsageError, "--release-jump only goes with --release");
  }
  if (keyFile.empty()) return Done();
  std::string error;
  // `sign` is set only after the pair has been read, so a caller that sees it true has a loaded
  // key.
  if (const int status = ReadSecretKeyFile(keyFile, options.pair, error); status != 0) {
    return Fail(status, error);
  }
  options.sign = true;
  return Done();
}

Outcome ChooseRelease(const SigningOptions& options, const std::filesystem::path& live,
                      const std::vector<std::filesystem::path>& kept, std::uint64_t& release) {
  // The kept manifests and the live one are measured separately and then merged, because the note
  // below needs to know whether the live one counted, and the tie rule needs its number alone.
  KnownRelease known;
  bool verified = false;
  for (const auto& manifest : kept) {
    if (Outcome read = Consider(manifest, options.pair.key, known, verified); !read.Ok()) {
      return read;
    }
  }
  // The live manifest goes last, so that on a tie it is the one named.
  const KnownRelease fromKept = known;
  // Starting again from nothing lets the live manifest become the holder even when a kept one has
  // the same number.
  known = {};
  if (Outcome read = Consider(live, options.pair.key, known, verified); !read.Ok()) return read;
  std::error_code ec;
  // A site without a live manifest gets no note; one that is there but did not verify does, an
  // empty file included.
  if (!verified && std::filesystem::exists(std::filesystem::symlink_status(live, ec))) {
    Note("merovel-release publish",
         "note: " + live.string() +
             " does not verify under the signing key; its release number is not counted" +
             (kept.empty() ? " (after a change of key, give --release once)" : ""));
  }
  // Strictly higher again: kept 12 and live 12 leaves the live manifest as holder, kept 13 and
  // live 12 takes the kept one.
  if (fromKept.release > known.release) known = fromKept;
  // Without --release the count goes one up: 41 known gives 42, and nothing known gives 1. The
  // test against kMaxRelease comes before the addition, so the result never passes the highest
  // number a manifest can carry.
  if (options.release) {
    release = *options.release;
  } else if (known.release >= update::kMaxRelease) {
    return Fail(kFailed, known.holder.string() + ": holds release " +
                             std::to_string(known.release) +
                             ", the highest a manifest can carry; no later release can be signed");
  } else {
    release = known.release + 1;
  }
  // A number counted up here passes both tests; they can only refuse one given with --release.
  return JudgeRelease(options, known, release);
}

Outcome SignManifest(std::string& manifest, const SigningOptions& options, std::uint64_t release,
                     const std::string& manifestPath) {
  const std::size_t marker = manifest.find(update::kHtmlEndMarker);
  if (marker == std::string::npos) {
    return Fail(kFailed, manifestPath + ": no \"[HTML_END]\" to sign before");
  }
  // The search runs backwards from the marker to the line break before it, so the signature line
  // goes in at the start of the marker's line even when other text precedes the marker there. In
  // "a\r\n[HTML_END]" the marker is at 3, the break found at 2, and the insertion point is 3. A
  // marker on the first line gives 0.
  const std::size_t lineStart = manifest.find_last_of("\r\n", marker);
  const std::size_t at = lineStart == std::string::npos ? 0 : lineStart + 1;
  // The work is done on a copy that replaces `manifest` only after it has verified, so a failure
  // leaves the caller's text unchanged.
  std::string signedText = manifest;
  signedText.insert(at, update::UnsignedSignatureLine(release));

  // The text as it is now, with an empty value, is exactly what a launcher will verify.
  update::ed25519::Signature signature;
  if (!update::ed25519::Sign(options.pair.secret, options.pair.key, signedText, signature) ||
      !update::InsertSignatureValue(signedText, signature)) {
    return Fail(kFailed, manifestPath + ": cannot be signed (does the page hold \"" +
                             std::string(update::kSignatureTag) +
                             "\", or do the key file's halves not belong together?)");
  }
  // Reads the finished text back as a launcher would. Comparing the number as well catches text
  // whose signature holds but whose release is read as another.
  const update::SignatureVerdict verdict = update::VerifyManifest(signedText, {options.pair.key});
  if (!verdict.verified || verdict.release != release) {
    return Fail(kFailed, manifestPath + ": the signed manifest does not verify");
  }
  manifest = std::move(signedText);
  return Done();
}

Outcome TakeKeyOptions(const std::vector<std::string>& args, std::vector<std::string>& rest,
                       std::vector<std::string>& keys) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--key") {
      rest.push_back(args[i]);
      continue;
    }
    std::vector<update::ed25519::PublicKey> parsed;
    // The bounds test must stay first, as the later ones read args[i + 1]. The size test refuses a
    // list of several keys in one value; --key is repeated instead.
    if (i + 1 == args.size() || args[i + 1].empty() || !update::ParseKeyList(args[i + 1], parsed) ||
        parsed.size() != 1) {
      return Fail(kUsageError, "--key " + (i + 1 < args.size() ? args[i + 1] : std::string()) +
                                   ": not an Ed25519 public key in base64");
    }
    // The text is kept, not the parsed key; ReportSignature parses it again.
    keys.push_back(args[++i]);
  }
  return Done();
}

Outcome ReportSignature(const std::string& path, const std::string& text,
                        const std::vector<std::string>& keys) {
  // All the keys are gathered into one list, so the manifest is judged once against them together
  // and yields one report line.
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
    return Done();
  }
  // A parse of Ok means the signature line could be read and the signature itself failed;
  // otherwise the parse result names what is wrong with the line.
  const std::string cause = verdict.parse == update::SignatureParse::Ok
                                ? "it does not verify under the key(s) given"
                                : update::DescribeSignatureParse(verdict.parse);
  // The tab-separated line goes to standard output for scripts, while the Outcome returned below
  // carries the fuller sentence for standard error.
  std::printf("signature\tbad\t%s\n", cause.c_str());
  return Fail(kRefusedInput, path + ": bad signature (" + cause +
                                 "); a launcher built with the key(s) would refuse it and change "
                                 "nothing");
}

}  // namespace release_tool
