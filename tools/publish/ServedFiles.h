// The files a publish puts on the site, below the base URL's folder, each under a name its
// content gives. Until Keep() is called, destroying the set removes every file it added, with
// the folders that leaves empty: whichever way a publish fails before its manifest goes live,
// the site is left as it was.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SiteLayout.h"
#include "publish/PublishPlan.h"

namespace release_tool::publish {

class ServedFiles {
 public:
  // `basePath` is the base URL's decoded path, `baseUrl` the URL without trailing slashes.
  ServedFiles(const SiteLayout& site, const std::string& basePath, std::string baseUrl);
  ~ServedFiles();
  ServedFiles(const ServedFiles&) = delete;
  ServedFiles& operator=(const ServedFiles&) = delete;

  const SiteLayout& Site() const { return site_; }
  // Where the served files go.
  const std::filesystem::path& Folder() const { return folder_; }
  // The address of `relative` below the folder.
  std::string Url(const std::string& relative) const;

  // Puts `plan`'s file on the site, packaged when it must be or when that saves bytes, and
  // sets its served size and address. A name in `named` (one a kept manifest gives) that holds
  // a regular file is kept as it is. `dataNames` are the release's files directly in data/,
  // which no package may unpack over; `index` names its temporaries. May run on several
  // threads at once, each with a file of its own. False with `error` set.
  bool Serve(PlannedFile& plan, const std::set<std::string>& named,
             const std::vector<std::string>& dataNames, std::size_t index, std::string& error);

  // Moves `source`, a file this publish wrote in its partial folder, to `relative` below the
  // folder: a content-addressed name (index/, patches/), so a regular file already there holds
  // the same bytes and is kept. False with `error` set.
  bool Place(const std::filesystem::path& source, const std::string& relative, std::string& error);

  // The publish is done: what it added stays.
  void Keep();

 private:
  void Added(const std::filesystem::path& path);
  // Makes the folder of `target` (`relative` below the files folder) and counts `target` as
  // added unless something stood at its name.
  bool MakeFolderOf(const std::filesystem::path& target, const std::string& relative, bool existed,
                    std::string& error);
  // Packages `plan`'s file in the partial folder and keeps the package, in `package` with the
  // MD5 of its bytes in `servedDigest`, when it goes out packaged.
  bool Package(PlannedFile& plan, const std::vector<std::string>& dataNames, std::size_t index,
               std::filesystem::path& package, std::string& servedDigest, std::string& error);
  // Renames `from` to `target`, removing `from` when that fails.
  bool Move(const std::filesystem::path& from, const std::filesystem::path& target,
            std::string& error);
  std::string SiteRelative(const std::string& relative) const;

  const SiteLayout& site_;
  std::filesystem::path folder_;
  std::string folderRelative_;  // `folder_` relative to the site, `/` separators
  std::string baseUrl_;
  std::mutex lock_;
  std::vector<std::filesystem::path> added_;
};

}  // namespace release_tool::publish
