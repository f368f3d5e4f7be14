// The files of a release folder, as the manifest names them.
#pragma once

#include <string>
#include <vector>

namespace release_tool {

struct ReleaseFile {
  std::string absolute;   // where the file is read from
  std::string slashPath;  // relative to the release folder, `/` separators
  std::string localPath;  // the same with `\` separators, as the launcher names the file
                          // (the manifest lists it in GBK)
};

// Every regular file below `root`, in name order. Symbolic links and other special files are
// refused, since the launcher could only install a copy of what they point to. Returns 0;
// kRefusedInput for such a file, kFailed when the folder cannot be read; either with `error`
// naming the file and the cause.
int ListReleaseFiles(const std::string& root, std::vector<ReleaseFile>& files, std::string& error);

}  // namespace release_tool
