#include "update/DigestCache.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "manifest/InstallationNames.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/StagedReplace.h"
#include "platform/UniqueFile.h"

namespace update {

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// The cache's bytes, up to one more than kLargestCache, from the launcher's own file: never
// through a link at its name, never waiting on a FIFO there.
enum class ReadCache { Read, Missing, Failed };
ReadCache ReadCacheFile(std::string& bytes) {
  bytes.clear();
  if (platform::ObjectAt(names::kDigestCache) == platform::ObjectKind::Missing) {
    return ReadCache::Missing;
  }
  platform::UniqueFile file(
      platform::OpenOwnFile(names::kDigestCache, platform::OwnFileMode::Read));
  if (!file) return ReadCache::Failed;
  // In one read where the size can be told (one byte more finds the end): grown piece by
  // piece, the cache of a large installation would take nearly twice its size while the start
  // reads it.
  std::size_t chunk = 256 * 1024;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    if (size > 0 && static_cast<unsigned long>(size) <= DigestCache::kLargestCache) {
      chunk = static_cast<std::size_t>(size) + 1;
    }
  }
  while (bytes.size() <= DigestCache::kLargestCache) {
    const std::size_t at = bytes.size();
    bytes.resize(at + chunk);
    const std::size_t got = std::fread(bytes.data() + at, 1, chunk, file.get());
    bytes.resize(at + got);
    if (got < chunk) break;
  }
  return std::ferror(file.get()) ? ReadCache::Failed : ReadCache::Read;
}

}  // namespace

DigestCache::DigestCache(std::string programFolder, VerificationSchedule schedule,
                         std::function<std::int64_t()> utcNow)
    : programFolder_(std::move(programFolder)), schedule_(schedule), utcNow_(std::move(utcNow)) {}

std::int64_t DigestCache::Now() const { return utcNow_ ? utcNow_() : platform::UtcSeconds(); }

std::string DigestCache::Key(const std::string& localPath) const {
  return platform::ToNativePath(localPath);
}

std::string DigestCache::Load() {
  if (platform::ObjectAt(names::kDigestCacheTemporary) != platform::ObjectKind::Missing) {
    return "the last pass did not end normally";
  }
  std::string bytes;
  switch (ReadCacheFile(bytes)) {
    case ReadCache::Missing: return "no digest cache";
    case ReadCache::Failed:
      return std::string(names::kDigestCache) + " cannot be read: " + platform::LastErrorText();
    case ReadCache::Read: break;
  }
  DigestCacheHeader header;
  DigestCacheView view;
  if (bytes.size() > kLargestCache || !view.Open(std::move(bytes), header)) {
    return "the digest cache is damaged";
  }
  // A cache copied from another installation, or left in a folder that was copied or moved,
  // names files that are not these.
  if (header.folder != programFolder_ || header.folderVolume != folderIdentity_.volume ||
      header.folderFile != folderIdentity_.file) {
    return "the digest cache belongs to another program folder";
  }
  const std::int64_t now = Now();
  // A stamp ahead of the clock, by however little, says when the next full verification is
  // due no better than a forged one: the clock was set back, or the stamp written under a
  // clock set ahead, and either way counting from it would put the schedule off by as much.
  // No tolerance: the stamp is this launcher's own clock at the end of a pass, so a later
  // start finds it behind unless the clock went back, and what that costs is one full read.
  if (header.lastFullVerification > now) {
    return "the last full verification lies ahead of the clock";
  }
  if (header.lastFullVerification <= now - schedule_.fullEveryDays * kSecondsPerDay) {
    // Unsigned, so that a stamp from any year gives its count rather than an overflow.
    const std::uint64_t age =
        static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(header.lastFullVerification);
    return "the last full verification was " + std::to_string(age / kSecondsPerDay) + " days ago";
  }
  lastFullVerification_ = header.lastFullVerification;
  loaded_ = std::move(view);
  carried_.assign(loaded_.Size(), false);
  carriedCount_ = 0;
  return {};
}

void DigestCache::Begin() {
  folderIdentity_ = platform::FileIdentity();
  platform::IdentityOfFolder(programFolder_, folderIdentity_);
  folderIdentity_ = platform::FileIdentity{0, 0, 0, folderIdentity_.volume, folderIdentity_.file};
  fullReason_ = Load();
  // The mark is a new file, so that its times are this moment's on the file system's clock.
  platform::RemoveFile(names::kDigestCacheTemporary);
  platform::UniqueFile mark(
      platform::OpenOwnFile(names::kDigestCacheTemporary, platform::OwnFileMode::Truncate));
  platform::FileIdentity markIdentity;
  marked_ = mark && platform::IdentityOfOpenFile(mark.get(), markIdentity);
  if (!marked_) markFailure_ = platform::LastErrorText();
  passStart_ = std::min(markIdentity.modified,
                        markIdentity.changed != 0 ? markIdentity.changed : markIdentity.modified);
}

std::string DigestCache::Vouched(const std::string& localPath,
                                 const platform::FileIdentity& identity) const {
  if (Full()) return {};
  const std::string key = Key(localPath);
  const auto believed = [&](const DigestRecord& record) {
    return !record.racy && record.identity == identity ? DigestBytesToText(record.md5)
                                                       : std::string();
  };
  // A record this pass made is the freshest word on the file (it was listed before).
  const auto kept = kept_.find(key);
  if (kept != kept_.end()) return believed(kept->second);
  const std::size_t found = loaded_.Find(key);
  return found == DigestCacheView::npos ? std::string() : believed(loaded_.Record(found));
}

void DigestCache::Relied(const std::string& localPath) {
  const std::string key = Key(localPath);
  if (kept_.count(key) != 0) return;
  const std::size_t found = loaded_.Find(key);
  if (found != DigestCacheView::npos && !carried_[found]) {
    carried_[found] = true;
    ++carriedCount_;
  }
}

void DigestCache::Drop(const std::string& key) {
  kept_.erase(key);
  const std::size_t found = loaded_.Find(key);
  if (found != DigestCacheView::npos && carried_[found]) {
    carried_[found] = false;
    --carriedCount_;
  }
}

void DigestCache::Record(const std::string& localPath, const platform::FileIdentity& identity,
                         const Md5Bytes& md5) {
  DigestRecord record;
  record.identity = identity;
  record.md5 = md5;
  record.racy =
      std::max(identity.modified, identity.changed) >= passStart_ - kRacyMarginNanoseconds;
  const std::string key = Key(localPath);
  Drop(key);
  kept_.emplace(key, record);
  changed_ = true;
}

void DigestCache::Read(const std::string& localPath, const platform::FileIdentity& identity,
                       const std::string& digest, bool steady) {
  ++filesRead_;
  Md5Bytes md5;
  if (steady && DigestTextToBytes(digest, md5)) {
    Record(localPath, identity, md5);
  } else {
    Drop(Key(localPath));
  }
  changed_ = true;
}

void DigestCache::Staged(const std::string& localPath, const std::string& digest) {
  Md5Bytes md5;
  if (DigestTextToBytes(digest, md5)) {
    staged_.insert_or_assign(Key(localPath), md5);
  } else {
    staged_.erase(Key(localPath));
  }
}

void DigestCache::Committed(const std::string& localPath, const std::string& target) {
  const auto staged = staged_.find(Key(localPath));
  platform::FileIdentity identity;
  if (staged != staged_.end() && platform::IdentityOfFile(target, identity)) {
    Record(localPath, identity, staged->second);
  } else {
    Drop(Key(localPath));
  }
  changed_ = true;
}

bool DigestCache::Write(const std::string& bytes) {
  // Into the running mark, then moved over the cache in one step. Nothing waits for the disk:
  // a cache that a power cut leaves torn fails its checksum, and the next start reads every
  // file.
  platform::UniqueFile out(
      platform::OpenOwnFile(names::kDigestCacheTemporary, platform::OwnFileMode::Truncate));
  if (out == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  written = platform::CloseStream(out) && written;
  return written && platform::RenameOver(names::kDigestCacheTemporary, names::kDigestCache);
}

void DigestCache::Finish(PassLog& log) {
  std::string line = "verification: ";
  line += Full() ? "full (" + fullReason_ + ")" : std::string("from the digest cache");
  line += ", " + std::to_string(filesRead_) + (filesRead_ == 1 ? " file" : " files") + " read";
  // Every record as it was loaded, and no other: the cache on the disk is already the one this
  // pass would write, so only the running mark goes. An all-current start then writes
  // nothing of the size of the installation.
  const bool unchanged = !Full() && !changed_ && carriedCount_ == loaded_.Size();
  if (marked_ && unchanged) {
    if (!platform::RemoveFile(names::kDigestCacheTemporary)) {
      line += "; " + std::string(names::kDigestCacheTemporary) +
              " cannot be removed: " + platform::LastErrorText();
    }
  } else if (marked_) {
    DigestCacheHeader header;
    header.folder = programFolder_;
    header.folderVolume = folderIdentity_.volume;
    header.folderFile = folderIdentity_.file;
    header.lastFullVerification = Full() ? Now() : lastFullVerification_;
    std::size_t keyBytes = 0;
    for (std::size_t i = 0; i < loaded_.Size(); ++i) {
      if (carried_[i]) keyBytes += loaded_.Key(i).size();
    }
    for (const auto& entry : kept_) keyBytes += entry.first.size();
    DigestCacheWriter writer(header, carriedCount_ + kept_.size(), keyBytes);
    for (std::size_t i = 0; i < loaded_.Size(); ++i) {
      if (carried_[i]) writer.Add(loaded_.Key(i), loaded_.Record(i));
    }
    for (const auto& [key, record] : kept_) writer.Add(key, record);
    loaded_.Clear();
    carried_.clear();
    if (!Write(writer.Finish())) {
      line += "; " + std::string(names::kDigestCache) +
              " cannot be written: " + platform::LastErrorText();
      platform::RemoveFile(names::kDigestCacheTemporary);
    }
  } else {
    line += "; " + std::string(names::kDigestCacheTemporary) + " cannot be made: " + markFailure_;
  }
  log.Note(line);
  loaded_.Clear();
  carried_.clear();
  carriedCount_ = 0;
  kept_.clear();
  staged_.clear();
}

}  // namespace update
