// One download of an entry's file, the part the continued and the whole download share: the
// sinks that write, digest and record the body, what becomes of a download that failed, and
// the unpacking stage that makes the candidate of one that came whole.
//
// Threads: one object per download, on its worker.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "digest/Md5Context.h"
#include "digest/Sha256.h"
#include "net/HttpTransfer.h"
#include "platform/HttpClient.h"
#include "update/EntrySource.h"
#include "update/FileSink.h"
#include "update/PartialDownload.h"

namespace update {

// The kept download of the entry's target and what identifies the bytes it may hold.
struct KeptBytes {
  PartialDownload partial;
  PartialRecord identity;
};

// The kept download of the target whose TargetKey is `targetKey`, for `terms`.
KeptBytes KeptBytesFor(const EntryTerms& terms, const std::string& targetKey);

class EntryDownload {
 public:
  // A download into `path`, continuing the bytes `range` names when given. Recorded in `kept`
  // for the next start, unless `path` is the slot's own temporary, which keeps nothing.
  EntryDownload(const SourceContext& context, const KeptBytes& kept, std::string path,
                std::optional<platform::RequestBounds::Range> range);

  EntryDownload(const EntryDownload&) = delete;
  EntryDownload& operator=(const EntryDownload&) = delete;

  // Whether anything could be made at the path.
  bool Opened() const { return file_.IsOpen(); }
  net::TransferResult Run();
  // Whether the body continued the kept bytes rather than starting at byte 0.
  bool Continued() const { return recording_.Continued(); }

  // After a Run that failed: its candidate, with the bytes kept for the next start only when
  // the line broke, and with their record.
  Candidate Failed(const net::TransferResult& downloaded) const;
  // After a Run that succeeded: no longer a download to continue; the candidate, unpacked when
  // the entry is packaged, with its digests.
  Candidate Whole();

 private:
  bool KeepsNothing() const { return path_ == context_.slot.download; }

  const SourceContext& context_;
  const KeptBytes& kept_;
  const std::string path_;
  const std::optional<platform::RequestBounds::Range> range_;
  digest::Md5Context written_{};
  // A raw download is digested as it comes; an unpacked one is read once more.
  const std::unique_ptr<digest::Sha256> sha256_;
  FileSink file_;
  RecordingSink recording_;
};

// The stage after a download that came whole: `path` itself, or the first entry of the archive
// it is, unpacked to the slot's unpacked name, with its MD5 (`written` has the body's so far)
// and, for strong terms, its size and SHA-256 (`streamed` has the body's when given).
Candidate Unpack(const SourceContext& context, const std::string& path, digest::Md5Context& written,
                 digest::Sha256* streamed);

}  // namespace update
