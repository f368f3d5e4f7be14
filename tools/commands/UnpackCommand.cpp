// merovel-release unpack ARCHIVE: unpacks ARCHIVE's first entry next to it exactly as the
// launcher does with a zip download, so a publisher sees what the launcher will install.
// Prints the unpacked file's absolute path on one line (an empty line when no file was
// created) and exits with the extraction's result, 0 or 1; a failure is also named on
// standard error with the file and the cause.
#include <cstdio>
#include <optional>
#include <string>

#include "CommandTable.h"
#include "zip/ExtractFirstEntry.h"

namespace release_tool {
namespace {

int RunUnpack(const std::vector<std::string>& args) {
  std::string archive;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "merovel-release unpack: unknown option '%s'\n", arg.c_str());
      return kUsageError;
    } else if (!archive.empty() || arg.empty()) {
      return kUsageError;
    } else {
      archive = arg;
    }
  }
  if (archive.empty()) return kUsageError;

  int result = 1;
  std::string failure;
  const std::optional<std::string> outPath = zip::ExtractFirstEntry(archive, &result, &failure);
  std::printf("%s\n", outPath.value_or("").c_str());
  std::fflush(stdout);
  if (result != 0) std::fprintf(stderr, "merovel-release unpack: %s\n", failure.c_str());
  return result;
}

const CommandRegistration kRegistration({
    "unpack",
    "ARCHIVE",
    "unpack the archive's first entry into its folder, as the launcher does; print its path",
    "Prints the unpacked file's path, or an empty line when none was created.\n",
    RunUnpack,
});

}  // namespace
}  // namespace release_tool
