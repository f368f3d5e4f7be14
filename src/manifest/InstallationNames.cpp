#include "manifest/InstallationNames.h"

#include <string>
#include <vector>

#include "manifest/TargetKey.h"
#include "platform/StagedReplace.h"

namespace update {

namespace names {

std::string TemporaryName(const char* stem, std::size_t slot) {
  return slot == 0 ? std::string(stem) + ".dat" : stem + std::to_string(slot) + ".dat";
}

std::string_view NameInDataFolder(std::string_view reserved) {
  return reserved.substr(reserved.find('\\') + 1);
}

}  // namespace names

namespace {

// "data_tmp.dat", "data_tmp12.dat" for the stem "data\data_tmp".
bool IsNumberedTemporary(const std::string& name, const char* stem) {
  const std::string_view prefix = names::NameInDataFolder(stem);
  constexpr std::string_view kExtension = ".dat";
  if (name.size() < prefix.size() + kExtension.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size() - kExtension.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool EndsWith(const std::string& component, std::string_view suffix) {
  return component.size() >= suffix.size() &&
         component.compare(component.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool IsStagedName(std::string_view localPath) { return localPath.ends_with(names::kStagedSuffix); }

bool IsLauncherOwnName(std::string_view localPath) {
  const std::vector<std::string> components = ResolvedComponents(localPath);
  for (const std::string& component : components) {
    if (EndsWith(component, names::kStagedSuffix) ||
        EndsWith(component, platform::kMovedAsideSuffix)) {
      return true;
    }
  }
  if (components.empty() || components[0] != names::kDataFolder) return false;
  if (components.size() == 1) return true;
  const std::string& name = components[1];
  for (const char* reserved :
       {names::kStoredManifest, names::kStoredManifestTemporary, names::kLockFile, names::kLogFile,
        names::kOldLogFile, names::kStagedJournal, names::kDigestCache,
        names::kDigestCacheTemporary}) {
    if (name == names::NameInDataFolder(reserved)) return true;
  }
  return IsNumberedTemporary(name, names::kDownloadStem) ||
         IsNumberedTemporary(name, names::kUnpackedStem) ||
         name.starts_with(names::NameInDataFolder(names::kPartialStem));
}

}  // namespace update
