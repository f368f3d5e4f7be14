#include "update/FileListDecisions.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "digest/Md5Digest.h"
#include "manifest/InstallationNames.h"
#include "manifest/TargetKey.h"
#include "update/LaterEntries.h"

namespace update {

namespace {

// What the entries decided so far would leave at their targets, found the way the commit
// finds a target staged already: by its key, then confirmed with the file system.
class AsListed : public DecisionInputs {
 public:
  // The stored manifest first: whatever reaches it by another way (a link) is compared with
  // the manifest the pass has just stored there.
  AsListed(const std::string& programFolder, const std::string& manifestDigest) {
    Add(programFolder + names::kStoredManifest, manifestDigest);
  }

  std::optional<Staged> StagedFor(const std::string& target) override {
    const std::size_t* found = Find(target);
    if (found == nullptr) return std::nullopt;
    return Staged{installed_[*found].target, installed_[*found].digest};
  }
  // No digest cache: nothing is believed without a read.
  std::string Vouched(const std::string&, const platform::FileIdentity&) override { return {}; }
  void Relied(const std::string&) override {}

  void Decided(const EntryDecision& decision, const FileListEntry& entry) {
    if (decision.action != EntryDecision::Action::Update) return;
    // A target listed again holds what its last entry lists, as one staged file does.
    if (const std::size_t* found = Find(decision.target)) {
      installed_[*found].digest = entry.ExpectedDigest;
      return;
    }
    Add(decision.target, entry.ExpectedDigest);
  }

 private:
  void Add(const std::string& target, const std::string& digest) {
    byKey_.emplace(TargetKey(target), installed_.size());
    installed_.push_back({target, digest});
  }

  struct Installed {
    std::string target;
    std::string digest;
  };

  const std::size_t* Find(const std::string& target) const {
    const auto [first, last] = byKey_.equal_range(TargetKey(target));
    for (auto known = first; known != last; ++known) {
      if (IsSameTarget(installed_[known->second].target, target)) return &known->second;
    }
    // The stored manifest by a link: the key tells nothing there.
    if (IsSameTarget(installed_.front().target, target)) return &kStored;
    return nullptr;
  }
  static constexpr std::size_t kStored = 0;

  std::vector<Installed> installed_;
  std::unordered_multimap<std::string, std::size_t> byKey_;
};

}  // namespace

void DecideFileList(FileListSection& section, const std::string& manifestDigest,
                    const std::string& programFolder,
                    const std::function<void(const EntryDecision&)>& decided,
                    const std::function<void()>& notAnEntry) {
  const LaterEntries later(section);
  AsListed inputs(programFolder, manifestDigest);
  digest::Md5Digest md5;
  FileListEntry entry;
  std::size_t ordinal = 0;  // counted as LaterEntries counts: entries only
  for (auto step = section.Next(entry); step != FileListSection::Step::End;
       step = section.Next(entry)) {
    if (step != FileListSection::Step::Entry) {
      if (notAnEntry) notAnEntry();
      continue;
    }
    const EntryDecision decision =
        DecideEntryNow(entry, programFolder, later.Overridden(ordinal++), inputs, md5);
    inputs.Decided(decision, entry);
    decided(decision);
  }
}

}  // namespace update
