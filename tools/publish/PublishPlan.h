// What a publish is asked to do and everything about it that can be known without reading the
// files' contents: the options, the release's files and how each goes out, and every reason
// the launcher could not take one. Judged before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Outcome.h"
#include "ReleaseFiles.h"
#include "manifest/ReleaseIndex.h"

namespace release_tool::publish {

inline constexpr char kName[] = "merovel-release publish";

struct PublishOptions {
  std::string root;
  std::string baseUrl;  // as given
  std::string out;
  std::string pageFile;
  bool zip = false;
  bool dryRun = false;
  bool allowHardLinks = false;
  std::vector<std::string> zipFiles;  // paths relative to the root, `/` separators
  std::uint64_t patchReleases = 3;    // --patches: how many earlier releases get patches
  std::uint64_t expiresDays = 0;      // --expires: 0 for none
  std::string url;                    // the base URL without trailing slashes
  std::string basePath;               // its path, decoded: where the files go below the site
};

// One release file on its way to the site.
struct PlannedFile {
  ReleaseFile file;
  std::string manifestPath;  // the local path as the manifest carries it: GBK
  std::uint64_t size = 0;
  bool packaged = false;                    // served as a one-entry zip
  bool mustPackage = false;                 // executable, zip-like address, --zip or --zip-file
  std::string digest;                       // MD5 of the content, as the manifest lists it
  std::string sha256;                       // SHA-256 of the content, for the release index
  std::uint64_t servedSize = 0;             // bytes a client downloads for the full file
  std::string url;                          // where the manifest says it is
  std::vector<update::IndexPatch> patches;  // from earlier versions, for the release index
};

// Stands for a digest while the entry lines are checked: every digest has this length.
extern const std::string kPlaceholderDigest;

// Reads publish's own options (the signing ones taken out already) and its base URL.
Outcome ParseOptions(const std::vector<std::string>& args, PublishOptions& options);

// Lists the release and judges every file of it. Every refusal is named, not only the first,
// so that one run shows all that must change.
Outcome Plan(const PublishOptions& options, std::vector<PlannedFile>& planned);

// The address of a file served from `servedRelative` (below the base URL's folder).
std::string ServedUrl(const std::string& baseUrl, const std::string& servedRelative);

// Where `planned` is served below the base URL's folder when its served bytes give `digest`.
std::string ServedRelative(const std::string& digest, const PlannedFile& planned);

}  // namespace release_tool::publish
