#include "update/FileListDecisions.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "digest/Md5Digest.h"
#include "update/LaterEntries.h"
#include "update/TargetKey.h"

namespace update {

namespace {

// What the entries decided so far would leave at their targets, found the way the commit
// finds a target staged already: by its key, then confirmed with the file system.
class AsListed : public DecisionInputs {
 public:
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
    byKey_.emplace(TargetKey(decision.target), installed_.size());
    installed_.push_back({decision.target, entry.ExpectedDigest});
  }

 private:
  struct Installed {
    std::string target;
    std::string digest;
  };

  const std::size_t* Find(const std::string& target) const {
    if (installed_.empty()) return nullptr;
    const auto [first, last] = byKey_.equal_range(TargetKey(target));
    for (auto known = first; known != last; ++known) {
      if (IsSameTarget(installed_[known->second].target, target)) return &known->second;
    }
    return nullptr;
  }

  std::vector<Installed> installed_;
  std::unordered_multimap<std::string, std::size_t> byKey_;
};

}  // namespace

void DecideFileList(FileListSection& section, const std::string& programFolder,
                    const std::function<void(const EntryDecision&)>& decided,
                    const std::function<void()>& notAnEntry) {
  const LaterEntries later(section);
  AsListed inputs;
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
