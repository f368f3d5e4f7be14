// How verify downloads what a site serves: through the launcher's own client, into one scratch
// folder of its own, each download bounded by what the release index states for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "digest/Sha256.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "platform/HttpClient.h"

namespace release_tool::verify {

inline constexpr char kName[] = "merovel-release verify";

// A folder of its own for the downloads, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Empty when no folder could be made.
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The site's side of every transfer: the launcher's client, watched so that a failed download
// can say what the network said.
struct SiteConnection {
  net::TransferRecord record;  // outlives the client that writes it
  net::HttpTransfer transfer{net::ObserveHttpClient(platform::CreateHttpClient(), record)};
};

// Downloads `url` into `path`; with `limit`, refuses a body announced or running longer, so
// that what a site sends never takes more room than the index states for it. With `strong`,
// the body's SHA-256 is taken as it comes. False with the cause.
bool Fetch(SiteConnection& site, const std::string& url, const std::string& path,
           std::optional<std::uint64_t> limit, digest::Sha256* strong, std::string& cause);

// `reserved`, one of the launcher's own names in its data folder, inside `folder` instead.
std::filesystem::path InScratch(const std::filesystem::path& folder, const std::string& reserved);

// Empties `folder` (made if need be) for the next download.
void EmptyFolder(const std::filesystem::path& folder);

// Checks that the download at `path` is `size` bytes with SHA-256 `sha256` (`strong` took it
// as it came); `named` says where that pair is stated ("named", "listed"). False with the
// cause.
bool HasSizeAndSha256(const std::string& path, digest::Sha256& strong, std::uint64_t size,
                      const std::string& sha256, const char* named, std::string& cause);

}  // namespace release_tool::verify
