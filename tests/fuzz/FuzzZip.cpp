// The zip path as the update pass and the unpack command take it: the input is the download
// data/data_tmp.dat in a private folder; its first entry is unpacked under its stored name and
// under the pass's private name. Nothing may ever be written outside data/, and whatever the
// extraction reports as unpacked must lie in data/.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "zip/ExtractFirstEntry.h"

namespace {

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) std::abort();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// The private folder, made once; the fuzzer runs with it as the current directory, as the
// launcher runs in its program folder.
const std::string& Root() {
  static const std::string root = [] {
    char folder[] = "/tmp/merovel-fuzz-zip-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    const std::string path = folder;
    if (::mkdir((path + "/data").c_str(), 0755) != 0 || ::chdir(folder) != 0) std::abort();
    return path;
  }();
  return root;
}

void CheckInsideData(const std::optional<std::string>& unpacked) {
  if (unpacked && unpacked->rfind(Root() + "/data/", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = Root();
  std::FILE* file = std::fopen("data/data_tmp.dat", "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  for (const zip::Extraction& extraction :
       {zip::ExtractFirstEntry("data\\data_tmp.dat"),
        zip::ExtractFirstEntryAs("data\\data_tmp.dat", "data\\data_unz.dat")}) {
    CheckInsideData(extraction.path);
    // An incomplete extraction always says why.
    if (!extraction.Ok() && extraction.reason.empty()) std::abort();
  }

  if (Names(root) != std::set<std::string>{"data"}) std::abort();
  // Only files land in data/ (no folder is ever created there); clear them for the next run.
  for (const std::string& name : Names(root + "/data")) {
    const std::string path = root + "/data/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    if ((st.st_mode & 07022) != 0) std::abort();  // no special bit, no write for others
    ::unlink(path.c_str());
  }
  return 0;
}
