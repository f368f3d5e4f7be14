// Whether a manifest comes from the publisher: the second acceptance step, after
// IsAcceptedResponse, for a launcher built with public keys. A launcher built without keys
// takes every accepted response, as before signing existed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/Ed25519.h"
#include "manifest/ManifestSignature.h"

namespace update {

// The keys of a list "KEY[,KEY...]" of base64 public keys, as the build compiles it in. An
// empty list gives none. False when any item is not a 32-byte key in canonical base64: a
// misspelt key must not quietly leave the launcher with fewer keys than its builder meant.
bool ParseKeyList(std::string_view list, std::vector<ed25519::PublicKey>& keys);

struct SignatureVerdict {
  SignatureParse parse = SignatureParse::Absent;
  bool verified = false;      // one signature line, and it verifies under one of the keys
  std::uint64_t release = 0;  // the line's number when parse is Ok, verified or not
};

// Reads the signature of `text` and checks it against every key.
SignatureVerdict VerifyManifest(std::string_view text, const std::vector<ed25519::PublicKey>& keys);

// The acceptance rule for `response` given the launcher's built-in `keyList`: without keys,
// true. With keys, true only when the response carries exactly one signature line that
// verifies under one of them, and its release number is not lower than that of the manifest
// stored at `storedPath` when that one verifies too. A key list that does not parse accepts
// nothing.
bool IsAuthenticResponse(std::string_view response, const std::string& storedPath,
                         std::string_view keyList);

}  // namespace update
