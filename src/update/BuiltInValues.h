// Values compiled into the launcher and never read at run time. They are defined in one small
// translation unit per executable, so a test can build a launcher for its own loopback server.
#pragma once

#include "net/HttpTransfer.h"

namespace builtin {

// host[:port] of the update server.
const char* UpdateHost();
// The maker's web site, named at the end of the missing-program message.
const char* Website();
// "http" or "https": how the manifest is fetched. Over https the server's certificate is
// verified against the system's store, always.
const char* UpdateScheme();
// The publisher's Ed25519 public keys, base64, separated by ','. Empty: manifests are not
// checked for a signature.
const char* ManifestKeys();
// Whether a launcher with keys refuses a manifest that names no usable release index, as it
// refuses an unverifiable one (MEROVEL_REQUIRE_INDEX). Off by default: a signed manifest
// without one is taken with its MD5 digests alone.
bool RequireIndex();
// The launcher's own version, as the project declares it.
const char* LauncherVersion();
// What a broken or hostile server may cost a start: the documented defaults of
// net::TransferLimits, unless the build compiled others in (the tests' launchers do).
net::TransferLimits TransferLimits();

}  // namespace builtin
