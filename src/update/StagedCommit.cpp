#include "update/StagedCommit.h"

#include <cstring>
#include <set>
#include <utility>

#include "manifest/EntryRules.h"
#include "manifest/TargetKey.h"
#include "platform/FileSystem.h"
#include "platform/StagedReplace.h"
#include "update/PlantedObjects.h"

namespace update {

namespace {

constexpr std::size_t kSuffixLength = sizeof kStagedSuffix - 1;
// Longer than any path the pass writes to the journal; a longer line is no name of ours.
constexpr std::size_t kLongestJournalLine = 8192;

std::string FolderOf(const std::string& path) {
  std::string drive;
  std::string folder;
  platform::SplitPath(path, drive, folder);
  return drive + folder;
}

// Whether a journal line names a file the pass may remove: a damaged or planted journal must
// not reach any other file.
// Both texts are compared in native form, so either separator names the same folder.
bool IsRemovableLeftover(const std::string& path, const std::string& programFolder) {
  const std::string file = platform::ToNativePath(path);
  const std::string folder = platform::ToNativePath(programFolder);
  if (folder.empty() || file.size() <= folder.size() + kSuffixLength) return false;
  if (file.compare(0, folder.size(), folder) != 0) return false;
  return IsStagedName(file) && !HasTwoDotComponent(file.substr(folder.size()));
}

}  // namespace

StagedCommit::StagedCommit(std::string journalPath) : journalPath_(std::move(journalPath)) {}

StagedCommit::~StagedCommit() = default;

void StagedCommit::RemoveLeftovers(const std::string& journalPath,
                                   const std::string& programFolder) {
  // Read a line at a time, so that a huge planted journal costs no memory; a FIFO or a device
  // in its place is never read, so it cannot hang the start, and a link there is not followed.
  const platform::UniqueFile journal(
      platform::OpenOwnFile(journalPath, platform::OwnFileMode::Read));
  if (journal != nullptr) {
    std::string line(kLongestJournalLine + 2, '\0');
    bool overlong = false;
    while (std::fgets(line.data(), static_cast<int>(line.size()), journal.get()) != nullptr) {
      std::size_t length = std::strlen(line.c_str());
      const bool complete = length > 0 && line[length - 1] == '\n';
      if (!complete && !std::feof(journal.get())) {
        overlong = true;
        continue;
      }
      const bool skip = overlong;
      overlong = false;
      if (skip) continue;
      if (complete) --length;
      const std::string path(line.data(), length);
      if (IsRemovableLeftover(path, programFolder)) platform::RemoveFile(path);
    }
  }
  platform::RemoveFile(journalPath);
}

std::optional<std::size_t> StagedCommit::Find(const std::string& target) {
  // Nothing staged yet, as for every entry of a start that finds its files current.
  if (files_.empty()) return std::nullopt;
  const auto [first, last] = byKey_.equal_range(TargetKey(target));
  for (auto known = first; known != last; ++known) {
    if (IsSameTarget(files_[known->second].target, target)) return known->second;
  }
  // Another spelling of a target staged already ("a\b" and "a//b", or through a link) finds
  // that target's staged file under its own staged name; leftovers of a dead pass are gone by
  // now, so a file there is this pass's.
  const std::string staged = target + kStagedSuffix;
  if (files_.empty() || !platform::PathExists(staged)) return std::nullopt;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (IsSameTarget(files_[i].staged, staged)) return i;
  }
  return std::nullopt;
}

std::string StagedCommit::Upcoming(const std::string& target) {
  const std::optional<std::size_t> file = Find(target);
  return file ? files_[*file].staged : target;
}

platform::StepResult StagedCommit::Stage(const std::string& source, const std::string& target,
                                         const std::string& localPath,
                                         const net::TransferRecord& record) {
  const std::optional<std::size_t> known = Find(target);
  const std::string staged = known ? files_[*known].staged : target + kStagedSuffix;
  if (!known) {
    // The name is in the journal before the file is there, so that a kill between the two
    // leaves nothing unnamed behind. A kill cannot lose what fflush has handed to the system.
    if (journal_ == nullptr) {
      journal_.reset(platform::OpenOwnFile(journalPath_, platform::OwnFileMode::Truncate));
    }
    if (journal_ == nullptr || std::fprintf(journal_.get(), "%s\n", staged.c_str()) < 0 ||
        std::fflush(journal_.get()) != 0) {
      return platform::StepFailed("cannot replace: " + journalPath_ +
                                  " cannot be written: " + platform::LastErrorText());
    }
  }
  // A folder (or anything else) planted at the staged name would fail this file at every start.
  std::string cleared = ClearPlantedObject(staged);
  if (!cleared.empty()) notes_.push_back(std::move(cleared));
  if (!platform::StageFile(source, staged, target)) {
    return platform::StepFailed("cannot replace: " + platform::LastErrorText());
  }
  std::size_t file = files_.size();
  if (known) {
    file = *known;
  } else {
    files_.push_back({staged, target});
    byKey_.emplace(TargetKey(target), file);
  }
  entries_.push_back({file, localPath, record});
  return platform::StepDone();
}

void StagedCommit::Commit(PassLog& log, const CommittedFile& committed) {
  for (const std::string& note : notes_) log.Note(note);
  notes_.clear();
  std::vector<std::string> names;
  names.reserve(files_.size());
  for (const File& file : files_) names.push_back(file.staged);
  // Without the barrier a power cut after a rename could leave a target empty: such a file is
  // not committed at all. Where the one barrier fails, each file gets one of its own, so that a
  // file that cannot be made durable fails alone.
  std::vector<std::string> failures(files_.size());
  if (!names.empty() && !platform::MakeDurable(names)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!platform::MakeDurable({names[i]})) {
        failures[i] = "cannot make the new file durable: " + platform::LastErrorText();
      }
    }
  }
  std::vector<bool> renamed(files_.size(), false);
  std::set<std::string> folders;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const File& file = files_[i];
    if (failures[i].empty()) {
      if (platform::RenameOver(file.staged, file.target)) {
        renamed[i] = true;
        folders.insert(FolderOf(file.target));
        continue;
      }
      failures[i] = platform::LastErrorText();
    }
    // Not durable, or not renamed: the target stays as it was, and nothing stays staged.
    platform::RemoveFile(file.staged);
  }
  for (const std::string& folder : folders) platform::SyncFolder(folder.empty() ? "." : folder);
  std::vector<const Entry*> lastStaged(files_.size(), nullptr);
  for (const Entry& entry : entries_) {
    if (renamed[entry.file]) {
      log.Updated(entry.localPath, entry.record);
      lastStaged[entry.file] = &entry;
    } else {
      log.Failed(entry.localPath, "cannot replace: " + failures[entry.file]);
    }
  }
  if (committed) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (lastStaged[i] != nullptr) committed(lastStaged[i]->localPath, files_[i].target);
    }
  }
  files_.clear();
  byKey_.clear();
  entries_.clear();
  journal_.reset();
  // Only once every rename is durable may the journal go: until then a dead commit's leftovers
  // must stay findable.
  platform::RemoveFile(journalPath_);
}

}  // namespace update
