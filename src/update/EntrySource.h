// The ways one file-list entry's file is obtained, behind one form. A source (a patch to the
// file the target holds, a download broken off before and continued, the whole download) either
// gives a candidate, a file that may be the entry, or steps aside with its reason so that the
// entry's job tries the next one. Unpacking an archive is one stage after a download, not a
// source of its own; checking the candidate against the manifest and the release index is the
// walk's (EntryJob::Finish), and only there is anything installed.
//
// Threads: a source runs on the worker of its entry's job; a candidate and the terms are plain
// values any thread may read once handed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "manifest/FileListEntry.h"
#include "manifest/ReleaseIndex.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "update/RecordedProgress.h"
#include "update/SlotFiles.h"

namespace update {

// What the entry's file must be, as every source and the check see it.
struct EntryTerms {
  const FileListEntry& entry;
  const IndexEntry* listed = nullptr;  // the release index's line for it, or null
  bool strong = false;                 // its size and SHA-256 must be the line's as well
  bool packaged = false;               // served as a zip archive whose first entry is the file
};

// What a source works with.
struct SourceContext {
  EntryTerms terms;
  const SlotFiles& slot;
  net::HttpTransfer& transfer;
  const net::TransferRecord& record;  // what the transfer's client saw, for the log's reasons
  RecordedProgress& progress;
};

// A file that may be the entry's, or the transfer that gave none.
struct Candidate {
  net::TransferKind result = net::TransferFailed;
  std::string transferReason;       // the transfer's reason (TransferResult), when it failed
  std::string downloadPath;         // where the body was written, when one was
  std::optional<std::string> path;  // the file to install; none when nothing was unpacked
  std::string unpackFailure;        // why the unpacking did not complete, if it did not
  std::string md5;                  // the file's digest
  std::string sha256;               // and its SHA-256, for strong terms
  std::uint64_t size = 0;           // and its size then
};

// What one source came to: a candidate, which ends the job's sources whether or not it turns
// out to be the file, or none, and the next source is tried. `note` is what the log says of it.
struct SourceStep {
  std::optional<Candidate> candidate;
  std::string note;
  // With no candidate: the next download cannot be made where kept downloads lie, and goes to
  // the slot's temporary instead.
  bool keepNothing = false;
};

// Why `candidate` is not the file strong terms list (its size, then its SHA-256), or empty.
std::string StrongMismatch(const EntryTerms& terms, const Candidate& candidate);

// Whether `candidate` is not the entry's file: nothing to install, another digest, or a
// strong mismatch.
bool Differs(const EntryTerms& terms, const Candidate& candidate);

}  // namespace update
