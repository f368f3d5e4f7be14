// merovel-release unpack ARCHIVE: unpacks ARCHIVE's first entry next to it exactly as the
// launcher does with a zip download, so a publisher sees what the launcher will install.
// Prints the unpacked file's absolute path on one line (an empty line when no file was
// created) and exits with the extraction's result, 0 or 1; a failure is also named on
// standard error with the file and the cause. An ARCHIVE that is no regular file (a FIFO, a
// device) is refused with status 2 before anything is read.
//
// The launcher unpacks into a temporary name of its own and never uses the stored name but to
// refuse one that leads out of the folder; unpack does the same, through the same call, and
// only then gives the file the stored name's last component. So every archive shape that the
// launcher installs, unpack unpacks, and every shape it refuses, unpack refuses.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Descriptor.h"
#include "InputFile.h"
#include "Outcome.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"
#include "zip/ExtractFirstEntry.h"
#include "zip/ZipReader.h"

namespace release_tool {
namespace {

// The first entry's stored name, up to its first zero byte as the launcher reads it; empty
// when it cannot be read.
std::string StoredName(const std::string& archive) {
  try {
    zip::ZipReader reader(archive);
    reader.GoToFirstEntry();
    zip::ZipEntryInfo info;
    reader.GetEntryInfo(&info, nullptr, 0);
    std::vector<char> name(info.nameLength + 1);
    reader.GetEntryInfo(nullptr, name.data(), static_cast<unsigned>(name.size()));
    return std::string(name.data());
  } catch (...) {
    return {};
  }
}

// The last component of a stored name, either separator, stepping by character.
std::string LastComponent(const std::string& name) {
  const platform::CodePage cp = platform::ActiveCodePage();
  std::size_t start = 0;
  for (std::size_t at = 0; at < name.size(); at += platform::CharLength(name, at, cp)) {
    if (platform::IsPathSeparator(name[at])) start = at + 1;
  }
  return name.substr(start);
}

// A name in `folder` that nothing holds yet, for the extraction to create.
std::string FreshName(const std::string& folder) {
  std::string pattern = folder + ".merovel-unpack-XXXXXX";
  const Descriptor fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) return {};
  ::unlink(pattern.c_str());
  return pattern;
}

Outcome RunUnpack(const std::vector<std::string>& args) {
  std::string archive;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Fail(kUsageError, "unknown option '" + arg + "'");
    } else if (!archive.empty() || arg.empty()) {
      return {kUsageError, {}};
    } else {
      archive = arg;
    }
  }
  if (archive.empty()) return {kUsageError, {}};

  std::string error;
  if (ExamineFile(archive, LinkRule::Follow, error) == InputStatus::NotRegular) {
    return Fail(kRefusedInput, error);
  }

  std::string drive, folder;
  platform::SplitPath(archive, drive, folder);
  const std::string scratch = FreshName(drive + folder);
  if (scratch.empty()) {
    std::printf("\n");
    return Fail(kFailed, archive + ": no file can be created beside it: " + std::strerror(errno));
  }
  const zip::Extraction extraction = zip::ExtractFirstEntryAs(archive, scratch);
  int result = extraction.Ok() ? 0 : 1;
  std::string failure = extraction.reason;
  const std::optional<std::string>& unpacked = extraction.path;
  std::string outPath;
  if (unpacked) {
    // The stored name's last component, unless that is no name or the archive's own.
    const std::string name = LastComponent(StoredName(archive));
    std::string target = drive + folder + name;
    if (name.empty() || name == "." || platform::IsSameFile(target, archive)) {
      target = archive + ".unpacked";
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      ::unlink(unpacked->c_str());
      failure = platform::AbsolutePath(target) +
                ": not a regular file; nothing is unpacked over it (a link is never followed)";
      result = 1;
    } else if (std::rename(unpacked->c_str(), target.c_str()) != 0) {
      failure = platform::AbsolutePath(target) + ": cannot be written: " + std::strerror(errno);
      ::unlink(unpacked->c_str());
      result = 1;
    } else {
      outPath = platform::AbsolutePath(target);
    }
  }
  std::printf("%s\n", outPath.c_str());
  std::fflush(stdout);
  if (result != 0) return Fail(result, failure);
  return Done();
}

const CommandRegistration kRegistration({
    "unpack",
    "ARCHIVE",
    "unpack the archive's first entry into its folder, as the launcher does; print its path",
    "The file is named as the entry's stored name ends (ARCHIVE.unpacked when that names no\n"
    "file or the archive itself). Prints its path, or an empty line when none was created.\n",
    RunUnpack,
});

}  // namespace
}  // namespace release_tool
