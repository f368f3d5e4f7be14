#include "update/EntryDownload.h"

#include <utility>

#include "digest/Md5Digest.h"
#include "manifest/EntryRules.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"
#include "zip/ExtractFirstEntry.h"

namespace update {

namespace {

std::uint64_t SizeOf(const std::string& path) {
  platform::FileIdentity identity;
  return platform::IdentityOfFile(path, identity) ? identity.size : 0;
}

std::uint64_t ServedSizeBound(std::uint64_t size, bool packaged) {
  return packaged ? PackagedSizeBound(size) : size;
}

}  // namespace

KeptBytes KeptBytesFor(const EntryTerms& terms, const std::string& targetKey) {
  KeptBytes kept{PartialDownload(targetKey), {}};
  kept.identity.url = terms.entry.Url;
  kept.identity.md5 = terms.entry.ExpectedDigest;
  if (terms.listed != nullptr) kept.identity.sha256 = terms.listed->sha256;
  return kept;
}

EntryDownload::EntryDownload(const SourceContext& context, const KeptBytes& kept, std::string path,
                             std::optional<platform::RequestBounds::Range> range)
    : context_(context),
      kept_(kept),
      path_(std::move(path)),
      range_(std::move(range)),
      sha256_(context.terms.strong && !context.terms.packaged ? std::make_unique<digest::Sha256>()
                                                              : nullptr),
      file_(path_, context.transfer.Limits().freeSpaceReserve, &written_,
            range_ ? range_->from : 0),
      recording_(file_, kept.partial, kept.identity, range_.has_value()) {
  file_.AlsoDigest(sha256_.get());
}

net::TransferResult EntryDownload::Run() {
  // With an index, its size bounds what the server may send, so an endless or oversized body
  // costs no more disk or time than the real file would.
  std::optional<std::uint64_t> stated;
  if (context_.terms.listed != nullptr) {
    stated = ServedSizeBound(context_.terms.listed->size, context_.terms.packaged);
  }
  net::ByteSink& sink = KeepsNothing() ? static_cast<net::ByteSink&>(file_) : recording_;
  return DownloadToSink(context_.transfer, context_.terms.entry.Url, file_, sink,
                        &context_.progress, range_, stated);
}

Candidate EntryDownload::Failed(const net::TransferResult& downloaded) const {
  Candidate candidate;
  candidate.result = downloaded.kind;
  candidate.downloadPath = path_;
  candidate.transferReason = downloaded.reason;
  if (KeepsNothing() || !recording_.Keep()) {
    kept_.partial.Discard();
    platform::RemoveFile(path_);
  }
  return candidate;
}

Candidate EntryDownload::Whole() {
  kept_.partial.DropRecord();
  Candidate candidate = Unpack(context_, path_, written_, sha256_.get());
  candidate.result = net::TransferOk;
  candidate.downloadPath = path_;
  return candidate;
}

Candidate Unpack(const SourceContext& context, const std::string& path, digest::Md5Context& written,
                 digest::Sha256* streamed) {
  const EntryTerms& terms = context.terms;
  digest::Md5Digest md5;
  Candidate candidate;
  candidate.path = path;
  if (terms.packaged) {
    std::optional<std::uint64_t> listedSize;
    if (terms.listed != nullptr) listedSize = terms.listed->size;
    const zip::Extraction unpacked =
        zip::ExtractFirstEntryAs(path, context.slot.unpacked, &written, listedSize);
    candidate.path = unpacked.path;
    candidate.unpackFailure = unpacked.reason;
    // An unpacking that stopped part-way leaves a file whose bytes the digest may not have
    // seen all of; that file is read again, as it stands.
    if (unpacked.path && unpacked.Ok()) md5.FinalHex(written, candidate.md5);
    if (unpacked.path && !unpacked.Ok()) candidate.md5 = DigestOf(md5, *unpacked.path);
  } else {
    md5.FinalHex(written, candidate.md5);
  }
  if (terms.strong && candidate.path) {
    if (streamed != nullptr) {
      candidate.sha256 = streamed->FinalHex();
    } else {
      digest::FileSha256Hex(*candidate.path, candidate.sha256);
    }
    candidate.size = SizeOf(*candidate.path);
  }
  return candidate;
}

}  // namespace update
