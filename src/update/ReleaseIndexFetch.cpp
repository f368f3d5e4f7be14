#include "update/ReleaseIndexFetch.h"

#include <algorithm>
#include <utility>

#include "digest/Sha256.h"
#include "manifest/ManifestIndexLine.h"
#include "manifest/ManifestSignature.h"
#include "net/ByteSink.h"
#include "update/PassLog.h"

namespace update {

namespace {

// The index's body, kept in memory up to its stated size and refused past it.
class BoundedTextSink final : public net::ByteSink {
 public:
  BoundedTextSink(std::string& text, std::uint64_t limit) : text_(text), limit_(limit) {}

  platform::StepResult Begin(const net::BodyStart& start) override {
    const std::optional<std::uint64_t>& announced = start.announced;
    // A body without an announced length goes on; Take then holds it to the limit.
    if (announced && *announced != limit_) {
      return platform::StepFailed("announced " + std::to_string(*announced) +
                                  " bytes, not the stated " + std::to_string(limit_));
    }
    text_.clear();
    text_.reserve(static_cast<std::size_t>(limit_));
    return platform::StepDone();
  }
  char* Space(std::size_t size) override {
    // Room is made after the bytes already taken; growing may move the text, so an earlier pointer
    // is no longer good.
    text_.resize(received_ + size);
    return text_.data() + received_;
  }
  platform::StepResult Take(std::size_t count) override {
    // received_ never passes limit_, so the subtraction cannot wrap: with a limit of 100 and 90
    // received, 10 more pass and 11 fail.
    if (count > limit_ - received_) return platform::StepFailed("larger than its stated size");
    received_ += count;
    return platform::StepDone();
  }
  platform::StepResult End() override {
    // Drops the room asked for and not filled, so the text's size is the count received.
    text_.resize(received_);
    return platform::StepDone();
  }

 private:
  std::string& text_;
  std::uint64_t limit_;
  std::size_t received_ = 0;
};

std::string Key(std::string_view path, std::string_view md5) {
  std::string key(path);
  // No MD5 text holds a NUL, so no two pairs make the same key.
  key += '\0';
  key += md5;
  return key;
}

}  // namespace

const IndexEntry* UsableIndex::Find(std::string_view path, std::string_view md5) const {
  if (state_ != State::Used) return nullptr;
  const auto found = byPathAndMd5_.find(Key(path, md5));
  return found == byPathAndMd5_.end() ? nullptr : found->second;
}

UsableIndex UsableIndex::Named(std::string_view manifest) {
  UsableIndex usable;
  const OptionalLine line = ParseIndexReference(manifest, usable.reference_);
  if (line == OptionalLine::Absent) return usable;
  usable.state_ = State::Unusable;
  if (line != OptionalLine::Ok) {
    usable.why_ = DescribeOptionalLine(line, kIndexTag);
    return usable;
  }
  if (usable.reference_.size > kMaxReleaseIndexSize) {
    usable.why_ =
        "its stated size " + std::to_string(usable.reference_.size) + " is over the limit";
    return usable;
  }
  ManifestSignature signature;
  // Where no signature parses, release_ stays empty and Load leaves out the release comparison.
  if (ParseManifestSignature(manifest, signature) == SignatureParse::Ok) {
    usable.release_ = signature.release;
  }
  usable.state_ = State::Named;
  return usable;
}

void UsableIndex::Load(net::HttpTransfer& transfer, const net::TransferRecord& record,
                       net::DownloadProgress* progress) {
  if (state_ != State::Named) return;
  state_ = State::Unusable;
  const IndexReference& reference = reference_;
  std::string text;
  BoundedTextSink sink(text, reference.size);
  const net::TransferResult fetched =
      transfer.Download(reference.url, sink, progress, std::nullopt, reference.size);
  if (!fetched.Ok()) {
    why_ = reference.url + ": " + TransferFailure(record, "the index", fetched.reason);
    return;
  }
  if (text.size() != reference.size) {
    why_ = reference.url + ": " + std::to_string(text.size()) + " bytes, not the stated " +
           std::to_string(reference.size);
    return;
  }
  digest::Sha256 sha256;
  if (!sha256.Ready().Ok()) {
    why_ = reference.url + ": " + sha256.Ready().reason;
    return;
  }
  sha256.Update(text.data(), text.size());
  if (const std::string got = sha256.FinalHex(); got != reference.sha256) {
    why_ = reference.url + ": SHA-256 " + got + ", not the stated " + reference.sha256;
    return;
  }
  std::string reason;
  if (!ParseReleaseIndex(text, index_, reason)) {
    index_ = {};
    why_ = reference.url + ": " + reason;
    return;
  }
  // The text is no longer needed once read; it goes before the look-up is built.
  std::string().swap(text);
  if (release_ && *release_ != index_.release) {
    why_ = "it is of release " + std::to_string(index_.release) + ", the manifest of release " +
           std::to_string(*release_);
    index_ = {};
    return;
  }
  byPathAndMd5_.reserve(index_.entries.size());
  for (const IndexEntry& entry : index_.entries) {
    // The first of equal lines counts, as in the index's own look-up.
    byPathAndMd5_.emplace(Key(entry.path, entry.md5), &entry);
  }
  state_ = State::Used;
}

}  // namespace update
