/*
 * Carries a download from transfer to verdict. Fetch writes the body to disk and can feed a
 * SHA-256 as it arrives; HasSizeAndSha256 then finishes that same digest and compares it with the
 * stated pair, so each download needs a fresh digest object. The other functions manage the
 * folders the files land in.
 */
#include "verify/Downloads.h"

#include <stdlib.h>

#include "manifest/InstallationNames.h"
#include "update/FileSink.h"
#include "update/PassLog.h"

namespace release_tool::verify {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  std::error_code ec;
  // mkdtemp fills in the six X's in place, so it needs a writable string. When it fails, path_
  // stays empty and the destructor removes nothing.
  std::string pattern = (fs::temp_directory_path(ec) / "merovel-verify.XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

bool Fetch(SiteConnection& site, const std::string& url, const std::string& path,
           std::optional<std::uint64_t> limit, digest::Sha256* strong, std::string& cause) {
  const net::TransferResult result =
      update::DownloadToFile(site.transfer, url, path, nullptr, nullptr, strong, limit);
  if (result.Ok()) return true;
  cause = "download failed: " + update::TransferFailure(site.record, path, result.reason);
  // A limit that ended it says so in the reason: then the bound it kept to is worth knowing.
  if (limit && !result.reason.empty()) {
    cause += "; the most allowed is " + std::to_string(*limit) + " bytes";
  }
  return false;
}

fs::path InScratch(const fs::path& folder, const std::string& reserved) {
  return folder / std::string(update::names::NameInDataFolder(reserved));
}

void EmptyFolder(const fs::path& folder) {
  std::error_code ec;
  // Errors from both steps are dropped, so the caller is not told when the folder could not be
  // emptied or made.
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
}

bool HasSizeAndSha256(const std::string& path, digest::Sha256& strong, std::uint64_t size,
                      const std::string& sha256, const char* named, std::string& cause) {
  std::error_code ec;
  const std::uint64_t served = fs::file_size(path, ec);
  if (ec) {
    cause = path + ": " + ec.message();
    return false;
  }
  // Taken before the comparison because the failure message quotes it too.
  const std::string sha = strong.FinalHex();
  if (served != size || sha != sha256) {
    cause = "served " + std::to_string(served) + " bytes with SHA-256 " + sha + ", " + named + " " +
            std::to_string(size) + " bytes with " + sha256;
    return false;
  }
  return true;
}

}  // namespace release_tool::verify
