/*
 * Walks a release folder recursively and lists its regular files in a fixed order, stopping at the
 * first entry of another kind.
 */
#include "ReleaseFiles.h"

#include <algorithm>
#include <filesystem>

#include "CommandTable.h"

namespace release_tool {

namespace fs = std::filesystem;

int ListReleaseFiles(const std::string& root, std::vector<ReleaseFile>& files, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    error = root + ": not a folder";
    return kFailed;
  }
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // is_directory follows links, so a link to a folder must be excluded here to reach the refusal
    // below.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) continue;
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) {
      error = entry.path().string() +
              (entry.is_symlink(ec) ? ": a symbolic link" : ": not a regular file") +
              "; only regular files are published";
      return kRefusedInput;
    }
    ReleaseFile file;
    file.absolute = entry.path().string();
    file.slashPath = fs::relative(entry.path(), root, ec).generic_string();
    file.localPath = file.slashPath;
    std::replace(file.localPath.begin(), file.localPath.end(), '/', '\\');
    files.push_back(std::move(file));
  }
  // An error in opening or advancing the walk ends the loop, so it must be told from a normal end
  // here.
  if (ec) {
    error = root + ": " + ec.message();
    return kFailed;
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.slashPath < b.slashPath; });
  return kDone;
}

}  // namespace release_tool
