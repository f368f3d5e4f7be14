// The digest cache as one pass uses it (data\launcher.digests, DigestCacheFormat.h). A start
// trusts a file whose identity (platform/FileIdentity.h) is the one recorded with its digest,
// the way `git`'s index and `rsync`'s quick check do, and reads every other file as before; it
// reads every file when there is no valid cache, when the last pass did not end normally and
// on the first start after a number of days, so that a change made behind the launcher's back
// with its identity forged back is still found then.
//
// A pass marks itself as running with the cache's temporary, put in place by Begin; Finish
// writes the new cache into it and moves it over the old one: a pass killed in between leaves
// it, and the next start reads every file.
//
// A file whose times are not clearly older than the start of the pass that read it (so, than
// the cache's write) is recorded as racy: a change made in that same instant could leave its
// identity as it was, so the next start reads it again.
//
// Threads: the startup worker only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FileIdentity.h"
#include "update/DigestCacheFormat.h"
#include "update/PassLog.h"

namespace update {

// When a start reads every file, whatever the cache holds.
struct VerificationSchedule {
  // Days after the last full verification at which the next start reads every file again. A
  // last full verification stamped later than the clock's now counts as due at once.
  std::int64_t fullEveryDays = 7;
};

class DigestCache {
 public:
  // How far a file's times must lie before the start of the pass that read it to count as
  // clearly older: the coarsest step of the file systems in use (FAT keeps two seconds).
  static constexpr std::int64_t kRacyMarginNanoseconds = 2'000'000'000;
  // A larger cache is not read (the pass reads every file): it bounds what a start holds.
  static constexpr std::size_t kLargestCache = 32 * 1024 * 1024;

  // For the installation in `programFolder` (ending with a separator), which must also be the
  // current directory: the cache's names are relative to it.
  // `utcNow` is the wall clock in seconds since 1970 (the system's when empty): the pass hands
  // down the one it holds the manifest's expiry to, so a test's day is one day for both.
  explicit DigestCache(std::string programFolder, VerificationSchedule schedule = {},
                       std::function<std::int64_t()> utcNow = {});

  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  // Before the walk: reads the cache, decides whether this pass reads every file and why, and
  // marks the pass as running.
  void Begin();

  // Whether this pass reads every file, and why ("no digest cache", ...); empty reason when not.
  bool Full() const { return !fullReason_.empty(); }
  const std::string& FullReason() const { return fullReason_; }

  // The digest text recorded for the target of `localPath`, a regular file found with
  // `identity`, when it may be believed without reading the file: not in a full verification,
  // and the record has that identity and is not racy. Empty otherwise. Whether the file is
  // current is the entry's decision (EntryDecision.h); the cache only vouches for a digest.
  std::string Vouched(const std::string& localPath, const platform::FileIdentity& identity) const;
  // The pass took the target of `localPath` as current on the record's word: the record goes
  // on into the next cache.
  void Relied(const std::string& localPath);

  // The target of `localPath` was read: its digest (empty when it could not be read) and its
  // identity before the read. With `steady` (the identity after the read was the same) the
  // next cache records them.
  void Read(const std::string& localPath, const platform::FileIdentity& identity,
            const std::string& digest, bool steady);
  // A file was read that is no target (what the pass has staged for one): counted only.
  void ReadOther() { ++filesRead_; }

  // A verified file with `digest` was staged for `localPath`; then the commit has moved the
  // file staged last for `target` (an entry of `localPath`) over it: the next cache records
  // the target with the identity it has now.
  void Staged(const std::string& localPath, const std::string& digest);
  void Committed(const std::string& localPath, const std::string& target);

  // After the commit: writes the cache whole, which ends the running mark, and logs the kind
  // of pass and the number of files read.
  void Finish(PassLog& log);

  // The files read so far.
  std::size_t FilesRead() const { return filesRead_; }

 private:
  std::string Key(const std::string& localPath) const;
  std::int64_t Now() const;
  // Why the cache found is no base for this pass; empty when it is one (records loaded).
  std::string Load();
  void Record(const std::string& localPath, const platform::FileIdentity& identity,
              const Md5Bytes& md5);
  // Puts `bytes` in the cache's place whole; false with the reason left for LastErrorText.
  bool Write(const std::string& bytes);

  std::string programFolder_;
  VerificationSchedule schedule_;
  std::function<std::int64_t()> utcNow_;
  platform::FileIdentity folderIdentity_;
  std::string fullReason_;
  std::int64_t lastFullVerification_ = 0;
  // The running mark's time on the file system's own clock, when it could be made.
  bool marked_ = false;
  std::string markFailure_;
  std::int64_t passStart_ = 0;
  // A record was made, replaced or dropped in this pass: the cache must be written again.
  bool changed_ = false;
  // Drops what the next cache must not take over from the cache found.
  void Drop(const std::string& key);

  // The cache found, read in place; of its records, those this pass trusted (and made no new
  // record for) go on into the next cache, with the records this pass made.
  DigestCacheView loaded_;
  std::vector<bool> carried_;
  std::size_t carriedCount_ = 0;
  DigestRecords kept_;  // the records made in this pass
  std::unordered_map<std::string, Md5Bytes> staged_;
  std::size_t filesRead_ = 0;
};

}  // namespace update
