#include "update/PlantedObjects.h"

#include "manifest/InstallationNames.h"

namespace update {

namespace {

// Folders already moved aside from one name that a new one may pass over before giving up.
constexpr int kAsideNames = 100;

std::string AsideName(const std::string& name, int number) {
  return name + names::kAsideSuffix + (number == 1 ? std::string() : std::to_string(number));
}

}  // namespace

std::string DescribeObject(platform::ObjectKind kind) {
  switch (kind) {
    case platform::ObjectKind::Missing: return "nothing";
    case platform::ObjectKind::File: return "a file";
    case platform::ObjectKind::LinkedFile: return "a file with another hard link";
    case platform::ObjectKind::Folder: return "a folder";
    case platform::ObjectKind::Link: return "a symbolic link";
    case platform::ObjectKind::Fifo: return "a FIFO";
    case platform::ObjectKind::Socket: return "a socket";
    case platform::ObjectKind::Device: return "a device";
  }
  return "an unknown object";
}

std::string ClearPlantedObject(const std::string& name) {
  const platform::ObjectKind kind = platform::ObjectAt(name);
  if (kind == platform::ObjectKind::Missing || kind == platform::ObjectKind::File) return {};
  // A file with another name may be a file outside the folder under that name: it is never
  // the launcher's own, and removing this name leaves the other one as it was.
  const std::string ownFile =
      kind == platform::ObjectKind::LinkedFile ? "a file of its own" : "a file";
  const std::string was = name + " was " + DescribeObject(kind) + ", not " + ownFile + ": ";
  const std::string is =
      name + " is " + DescribeObject(kind) + ", not " + ownFile + ", and cannot be ";
  if (kind != platform::ObjectKind::Folder) {
    // The lock file, the one file here another launcher may hold, is a regular file and never
    // comes this way. Two launchers that meet one planted object at the same instant may both
    // remove "it", the later one then the lock file the other has just made; whoever can plant
    // the object can remove a held lock file just as well, so nothing is lost by not guarding.
    if (platform::RemoveFile(name)) return was + "removed";
    return is + "removed: " + platform::LastErrorText();
  }
  if (platform::RemoveEmptyFolder(name)) return was + "removed";
  for (int number = 1; number <= kAsideNames; ++number) {
    const std::string aside = AsideName(name, number);
    if (platform::PathExists(aside)) continue;
    if (platform::RenameWithoutReplacing(name, aside)) return was + "moved aside to " + aside;
    return is + "moved aside: " + platform::LastErrorText();
  }
  return is + "moved aside: " + AsideName(name, 1) + " to " + AsideName(name, kAsideNames) +
         " are all taken";
}

void ClearPlantedObjects(const std::vector<std::string>& names, PassLog& log) {
  for (const std::string& name : names) {
    const std::string note = ClearPlantedObject(name);
    if (!note.empty()) log.Note(note);
  }
}

}  // namespace update
