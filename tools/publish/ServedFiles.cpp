/*
 * Puts files on the site under names that carry a digest, and takes them back unless Keep is
 * called. Serve handles release files, packaged or plain; Place handles finished temporaries such
 * as patches and the index. Both record a new target in `added_` before moving the complete file
 * there by a rename, and the destructor removes what is still recorded. Added takes a lock, but
 * Keep and the destructor do not, so they must not overlap with other calls.
 */
#include "publish/ServedFiles.h"

#include "SiteFiles.h"
#include "SiteFolders.h"
#include "ZipPackage.h"
#include "digest/Md5Digest.h"

namespace release_tool::publish {

namespace fs = std::filesystem;

// relative_path drops the leading slash: "/files" becomes "files". Joined as an absolute path, it
// would replace the site's folder instead of extending it.
ServedFiles::ServedFiles(const SiteLayout& site, const std::string& basePath, std::string baseUrl)
    : site_(site),
      folder_(site.Site() / fs::path(basePath).relative_path()),
      folderRelative_(fs::path(basePath).relative_path().generic_string()),
      baseUrl_(std::move(baseUrl)) {}

ServedFiles::~ServedFiles() {
  std::error_code ec;
  for (const auto& path : added_) {
    // The target may not exist, as it is recorded before the rename; removing a missing file is no
    // error.
    fs::remove(path, ec);
    // Empty folders up to the files folder go too, so the site looks as before.
    for (fs::path folder = path.parent_path();
         folder != folder_ && folder.has_relative_path() && fs::is_empty(folder, ec) && !ec;
         folder = folder.parent_path()) {
      fs::remove(folder, ec);
    }
  }
}

// With the list empty the destructor has nothing to remove, so the files stay.
void ServedFiles::Keep() { added_.clear(); }

std::string ServedFiles::Url(const std::string& relative) const {
  return ServedUrl(baseUrl_, relative);
}

void ServedFiles::Added(const fs::path& path) {
  const std::lock_guard<std::mutex> hold(lock_);
  added_.push_back(path);
}

// Gives the form in which `named` holds its paths: "files" and "ab/x" make "files/ab/x". With the
// base URL at the site's root there is no prefix, and no stray slash either.
std::string ServedFiles::SiteRelative(const std::string& relative) const {
  return folderRelative_.empty() ? relative : folderRelative_ + "/" + relative;
}

bool ServedFiles::MakeFolderOf(const fs::path& target, const std::string& relative, bool existed,
                               std::string& error) {
  if (MakeSiteFolder(site_.Site(), fs::path(SiteRelative(relative)).parent_path(), error) !=
      kDone) {
    return false;
  }
  // A target that was there before is not recorded, or undoing this publish would remove a file
  // the site already had.
  if (!existed) Added(target);
  return true;
}

// `from` is gone afterwards either way, so callers have nothing to clean up.
bool ServedFiles::Move(const fs::path& from, const fs::path& target, std::string& error) {
  std::error_code ec;
  fs::rename(from, target, ec);
  if (!ec) return true;
  error = target.string() + ": cannot be written: " + ec.message();
  fs::remove(from, ec);
  return false;
}

// On success a `package` path means the zip is to be served, and an empty one means the plain file
// is. `index` names the temporary, so it must differ between files packaged at the same time.
bool ServedFiles::Package(PlannedFile& plan, const std::vector<std::string>& dataNames,
                          std::size_t index, fs::path& package, std::string& servedDigest,
                          std::string& error) {
  std::error_code ec;
  plan.servedSize = plan.size;
  package = site_.Partial() / (std::to_string(index) + ".zip");
  const std::string entryName =
      PackageEntryName(fs::path(plan.file.slashPath).filename().string(), dataNames);
  if (!WriteZipPackage(plan.file.absolute, entryName, package.string(), error)) return false;
  // The package must be strictly smaller to be chosen: at 1000 bytes against 1000 the plain file
  // goes out, unless mustPackage is set.
  const std::uint64_t packageSize = fs::file_size(package, ec);
  // One that must go out packaged does so whatever the sizes.
  plan.packaged = plan.mustPackage || (!ec && packageSize < plan.size);
  if (!plan.packaged) {
    fs::remove(package, ec);
    package.clear();
    return true;
  }
  plan.servedSize = packageSize;
  // It came in as the content's MD5; a package is served under the MD5 of its own bytes.
  servedDigest.clear();
  digest::Md5Digest md5;
  if (md5.FileMd5Hex(package.string(), servedDigest) != 0) {
    error = package.string() + ": cannot read it";
    fs::remove(package, ec);
    return false;
  }
  return true;
}

bool ServedFiles::Serve(PlannedFile& plan, const std::set<std::string>& named,
                        const std::vector<std::string>& dataNames, std::size_t index,
                        std::string& error) {
  // Every file is packaged to see whether deflate saves bytes.
  fs::path package;
  // Needs `plan.digest` set already; it stands as the served digest when the file goes out plain.
  std::string servedDigest = plan.digest;
  if (!Package(plan, dataNames, index, package, servedDigest, error)) return false;
  std::error_code ec;
  // Must follow Package, which settles `plan.packaged` and with it the ".zip" at the end of the
  // name.
  const std::string relative = ServedRelative(servedDigest, plan);
  plan.url = Url(relative);
  const fs::path target = folder_ / relative;
  // A name that a kept manifest gives was flushed to disk before that manifest went live:
  // the file there is whole and holds exactly this content.
  // Judged without following a link at the name: a link there is replaced, never kept.
  const fs::file_status status = fs::symlink_status(target, ec);
  // A regular file that no kept manifest names is written again, since nothing shows that it is
  // whole.
  if (named.count(SiteRelative(relative)) != 0 && fs::is_regular_file(status)) {
    if (!package.empty()) fs::remove(package, ec);
    return true;
  }
  if (!MakeFolderOf(target, relative, fs::exists(status), error)) {
    if (!package.empty()) fs::remove(package, ec);
    return false;
  }
  if (!package.empty()) return Move(package, target, error);
  // Copied beside the target, whose folder MakeFolderOf has just made, so an unfinished copy never
  // bears the served name.
  const fs::path partial = target.string() + ".partial";
  if (!CopyServedFile(plan.file.absolute, partial.string(), error)) {
    fs::remove(partial, ec);
    return false;
  }
  return Move(partial, target, error);
}

// A regular file already at the name is kept without being read, so `relative` must carry the
// content's digest, as the patch and index names do. `source` is gone afterwards in every case.
bool ServedFiles::Place(const fs::path& source, const std::string& relative, std::string& error) {
  std::error_code ec;
  const fs::path target = folder_ / relative;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (fs::is_regular_file(status)) {
    fs::remove(source, ec);
    return true;
  }
  if (!MakeFolderOf(target, relative, fs::exists(status), error)) {
    fs::remove(source, ec);
    return false;
  }
  return Move(source, target, error);
}

}  // namespace release_tool::publish
