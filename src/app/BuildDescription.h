// What a launcher is, as `--version` prints it: its version and the update server, scheme and
// publisher's keys compiled into it, so that whoever holds a launcher can tell which release
// and which site it belongs to without starting it.
//
// Each key is printed whole, in base64 as the publisher's key file (its "public" line) and the
// build's MEROVEL_MANIFEST_KEYS spell it, rather than as a digest of it: an Ed25519 public key
// is 32 bytes, shorter in base64 than any digest in hex, no secret, and so compared with the
// publisher's own text by eye or grep, without a tool to compute a fingerprint.
#pragma once

#include <string>

namespace app {

struct BuildValues {
  std::string version;
  std::string manifestUrl;  // exactly as the pass fetches it
  std::string scheme;
  std::string keyList;  // base64 keys separated by ',', as compiled in
};

// The description of `values`, one "name: value" line each after the version line, one "key:"
// line per key; ends with a line break. A key list that does not parse, with which the pass
// accepts no manifest, is said to be so instead of being printed.
std::string VersionText(const BuildValues& values);

// The values compiled into this launcher, as its start takes them (update::BuiltInConfig).
BuildValues BuiltInBuildValues();

}  // namespace app
