// Everything a start is built with, in one value made at the top (BuiltInConfig, from the
// values compiled into the launcher) and handed down: nothing below the startup sequence
// reads a built-in value itself, so a test runs the pass or a whole start with limits, keys
// and worker counts of its own instead of building a launcher for them. The product still
// reads no setting at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "update/DigestCache.h"

namespace update {

// What a transfer of the pass is for: the manifest's fetch (an unreachable update server must
// cost a start seconds, so its connection is given less time), or a worker's downloads.
enum class TransferFor { Manifest, Downloads };

// Makes a transfer for one part of the pass; what its HTTP client sees goes to `record`, which
// outlives the transfer. May throw: the part then fails like any other failure of its own.
using TransferFactory =
    std::function<std::unique_ptr<net::HttpTransfer>(net::TransferRecord& record, TransferFor use)>;

struct PassConfig {
  // The manifest's address (ManifestUrl), and the publisher's public keys as the build
  // compiles them in (base64, separated by ','; empty: manifests are not checked).
  std::string manifestUrl;
  std::string manifestKeys;
  // With keys: a manifest that names no usable release index is refused (RequireIndex).
  bool requireIndex = false;
  // The time now, in seconds since 1970-01-01 UTC, which a manifest's expiry is held to;
  // empty: the system's clock.
  std::function<std::int64_t()> utcNow;
  // Named on the log's first line.
  std::string launcherVersion;
  // What a hostile or broken server may cost at the most.
  net::TransferLimits limits;
  // Workers, so downloads running at once, each with its connection: enough to hide the round
  // trips of small files on a slow line; few enough that their buffers stay well inside the
  // launcher's memory bound.
  std::size_t workers = 4;
  // Downloads handed out ahead of the walk at the most, the one on screen included. More than
  // the workers, so that they go on while the walk installs a finished one; each waits on disk
  // under its own temporary names.
  std::size_t downloadsAhead = 8;
  // Entries decided ahead of the one on screen at the most (current ones cost a line each).
  std::size_t entriesAhead = 256;
  // How long a second launcher waits for the pass of the first before it starts the main
  // program without a pass of its own. Long enough for a large release on a slow line; the
  // first pass is itself bounded by the transfer limits, so the wait normally ends well
  // before this.
  std::int64_t otherPassWaitMs = 10 * 60 * 1000;
  // When the pass reads every file whatever the digest cache holds (DigestCache.h).
  VerificationSchedule schedule;
  // Empty: the platform's HTTP client, observed, with `limits` (PlatformTransfer).
  TransferFactory transfers;

  // The time as `utcNow` gives it, or the system's.
  std::int64_t UtcNow() const;

  // A transfer as `transfers` makes it, or the platform's.
  std::unique_ptr<net::HttpTransfer> MakeTransfer(net::TransferRecord& record,
                                                  TransferFor use) const;
};

// The transfer on the platform's HTTP client with `limits`, every request written down in
// `record`; for the manifest, the client starts with its shorter time-outs
// (platform::kManifestTimeouts).
std::unique_ptr<net::HttpTransfer> PlatformTransfer(const net::TransferLimits& limits,
                                                    net::TransferRecord& record, TransferFor use);

// A whole start: the pass and the launch after it.
struct StartupConfig {
  PassConfig pass;
  // The installation, ending with a separator; empty for the folder of the running executable
  // (GetModuleDir), which is the launcher's. Tests name a folder of their own.
  std::string programFolder;
  // The maker's web site, named at the end of the missing-program message.
  std::string website;
};

// The configuration the values compiled into this launcher give (BuiltInValues.h): the one
// place that reads them.
StartupConfig BuiltInConfig();

}  // namespace update
