// The pass's verified files, staged beside their targets during the walk and committed
// together after it: one durability barrier, then a rename per file, then the folders synced.
// Until the commit every target is the old file; a pass killed before it leaves staged files
// behind, named in a journal that the next pass reads to remove them.
//
// Threads: the startup worker only.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "manifest/InstallationNames.h"
#include "net/TransferRecord.h"
#include "platform/Result.h"
#include "platform/UniqueFile.h"
#include "update/PassLog.h"

namespace update {

using names::kStagedSuffix;

class StagedCommit {
 public:
  // `journalPath` lists the staged files of the pass while it runs.
  explicit StagedCommit(std::string journalPath);
  ~StagedCommit();

  StagedCommit(const StagedCommit&) = delete;
  StagedCommit& operator=(const StagedCommit&) = delete;

  // Removes the files the journal of a dead pass names, then the journal. Only names that end
  // with kStagedSuffix and lie inside `programFolder` (its text begins the name, and no ".."
  // component follows) are removed, and a link there is removed itself, never followed.
  static void RemoveLeftovers(const std::string& journalPath, const std::string& programFolder);

  // The file that holds what `target` will hold after the commit: the file staged for it, or
  // the target itself when this pass has staged nothing for it.
  std::string Upcoming(const std::string& target);

  // Stages the verified `source` for `target`; the commit logs the entry `localPath` with
  // `record`. Anything but a file at the staged name is cleared first (ClearPlantedObject).
  // On failure the target stays as it was, nothing is logged and the reason says why.
  platform::StepResult Stage(const std::string& source, const std::string& target,
                             const std::string& localPath, const net::TransferRecord& record);

  // Logs what staging cleared from the staged names (PlantedObjects.h), makes every staged file
  // durable, renames each over its target and logs each staged entry's real outcome in
  // staging order ("updated", or "failed ... cannot replace"), then syncs the folders and
  // removes the journal. A file that cannot be made durable or renamed is removed; the
  // others are still committed.
  // `committed`, when given, hears of each file that now stands at its target, once, with the
  // local path of the entry staged for it last (whose content it holds).
  using CommittedFile =
      std::function<void(const std::string& localPath, const std::string& target)>;
  void Commit(PassLog& log, const CommittedFile& committed = {});

 private:
  struct File {
    std::string staged;
    std::string target;
  };
  struct Entry {
    std::size_t file;  // into files_
    std::string localPath;
    net::TransferRecord record;
  };

  std::optional<std::size_t> Find(const std::string& target);

  std::string journalPath_;
  platform::UniqueFile journal_;  // open from the first staged file to the commit
  std::vector<File> files_;
  std::unordered_multimap<std::string, std::size_t> byKey_;  // TargetKey(target) -> files_
  std::vector<Entry> entries_;
  // What was cleared from the staged names, for the commit's log.
  std::vector<std::string> notes_;
};

}  // namespace update
