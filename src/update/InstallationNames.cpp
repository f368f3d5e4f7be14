/*
 * Tells whether a path names something the launcher keeps for itself. The path is cut into
 * components, lower-cased and trimmed, so that different spellings of one name compare equal;
 * these are then matched by suffix at any depth, and by name directly inside the data folder. The
 * reserved names and suffixes must themselves be lower case, or they would never match.
 */
#include "update/InstallationNames.h"

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/PathComponents.h"
#include "platform/StagedReplace.h"

namespace update {

namespace {

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The components as the file system resolves them: no empty or "." ones, and no trailing dots
// or blanks (Windows opens "launcher.lock. " as "launcher.lock").
std::vector<std::string> ResolvedComponents(std::string_view path) {
  const platform::CodePage cp = platform::ActiveCodePage();
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    // Steps by whole characters: in a code page such as GBK the second byte of a character can be
    // 0x5C, the backslash, and must not split the name.
    while (end < path.size() && !platform::IsPathSeparator(path[end])) {
      end += platform::CharLength(path, end, cp);
    }
    std::string component(path.substr(start, end - start));
    // Trimming would empty ".." and drop it, so that "a\..\b" would read as "a\b".
    if (component != "..") {
      while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
        component.pop_back();
      }
    }
    if (!component.empty()) components.push_back(AsciiLower(component));
    start = end + 1;
  }
  return components;
}

std::string_view NameOf(const char* reserved) {
  std::string_view name(reserved);
  // Without a backslash find gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  return name.substr(name.find('\\') + 1);
}

// "data_tmp.dat", "data_tmp12.dat" for the stem "data\data_tmp".
bool IsNumberedTemporary(const std::string& name, const char* stem) {
  const std::string_view prefix = NameOf(stem);
  constexpr std::string_view kExtension = ".dat";
  // Keeps prefix and extension from overlapping, and the subtractions below from wrapping.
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
  // Nothing deeper is looked at, so a path below a reserved name is reserved too.
  const std::string& name = components[1];
  for (const char* reserved :
       {names::kStoredManifest, names::kStoredManifestTemporary, names::kLockFile,
        names::kLogFile, names::kOldLogFile, names::kStagedJournal, names::kDigestCache,
        names::kDigestCacheTemporary}) {
    if (name == NameOf(reserved)) return true;
  }
  return IsNumberedTemporary(name, names::kDownloadStem) ||
         IsNumberedTemporary(name, names::kUnpackedStem);
}

}  // namespace update
