#include "publish/PublishPlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "OptionParser.h"
#include "UrlPath.h"
#include "WindowsNames.h"
#include "manifest/EntryRules.h"
#include "manifest/FileListEntry.h"
#include "manifest/InstallationNames.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"

namespace release_tool::publish {

namespace fs = std::filesystem;

const std::string kPlaceholderDigest(32, '0');

namespace {

Outcome ParseBaseUrl(PublishOptions& options) {
  std::string encodedBasePath;
  if (!UrlPathOf(options.baseUrl, encodedBasePath)) {
    return Fail(kUsageError, options.baseUrl + ": not an http or https URL without query");
  }
  // A server finds the files under the decoded path ("%20" is a space), so they are written
  // there; decoded, the path must not climb out of the site.
  if (!DecodeUrlPath(encodedBasePath, options.basePath) ||
      update::HasTwoDotComponent(options.basePath)) {
    return Fail(kUsageError,
                options.baseUrl + ": its path has a bad %-escape or a \"..\" component");
  }
  options.url = options.baseUrl;
  while (options.url.back() == '/') options.url.pop_back();
  return Done();
}

// True when `inner` is `outer` or lies below it, judged on the paths with links resolved as
// far as they exist.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(inner, ec), ec);
  const fs::path b = fs::weakly_canonical(fs::absolute(outer, ec), ec);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // the trailing "" of a path ending in a separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// Empty when the launcher reads the entry line for `entry` back as written, else why not
// (white space in the path, a path or address too long) or why it would skip it.
std::string EntryLineProblem(const update::FileListEntry& entry) {
  const std::string line = entry.ExpectedDigest + " " + entry.LocalPath + " " + entry.Url;
  update::FileListEntry readBack;
  const update::EntrySplit split = update::SplitEntryLine(line, readBack);
  if (split != update::EntrySplit::Ok) return update::DescribeEntrySplit(split);
  if (readBack.LocalPath != entry.LocalPath || readBack.Url != entry.Url) {
    return "its path or address holds white space";
  }
  std::string fileName;
  if (const std::string skipped = update::PathSkipReason(entry.LocalPath, fileName);
      !skipped.empty()) {
    return "the launcher would skip it: " + skipped;
  }
  return {};
}

// Why `file` (with status `st`) must not go into a release, or null when it may.
const char* RefusalOf(const ReleaseFile& file, const struct stat& st,
                      const PublishOptions& options) {
  // The launcher reads a backslash as a folder separator: "a\b" and the file b in folder a
  // would be two entries for one target.
  if (file.slashPath.find('\\') != std::string::npos) {
    return "its name holds a backslash, which the launcher reads as a folder separator";
  }
  if (update::IsLauncherOwnName(file.localPath)) {
    return "the launcher keeps a file of its own at that name (or above it) and never "
           "installs one there";
  }
  if (const char* problem = WindowsNameProblem(file.slashPath)) return problem;
  // Another name of the same file may lie anywhere, a secret outside the release included:
  // publishing it must be asked for.
  if (st.st_nlink > 1 && !options.allowHardLinks) {
    return "has more than one name (a hard link), and another may lie outside the release; "
           "copy it, or give --allow-hard-links to publish its content";
  }
  return nullptr;
}

// How `file` goes out, or the reason it cannot, added to `refusals`.
void PlanFile(ReleaseFile&& file, const struct stat& st, const PublishOptions& options,
              std::vector<PlannedFile>& planned, std::vector<std::string>& refusals) {
  if (const char* problem = RefusalOf(file, st, options)) {
    refusals.push_back(file.absolute + ": " + problem);
    return;
  }
  PlannedFile plan;
  if (!ManifestPathOf(file.localPath, plan.manifestPath)) {
    refusals.push_back(file.absolute +
                       ": its name is not UTF-8 text that code page 936 (GBK), in which the "
                       "manifest names files, can carry");
    return;
  }
  plan.size = static_cast<std::uint64_t>(st.st_size);
  // A URL that reads as an archive is unpacked by the launcher, so such a file always goes
  // out packaged; so does an executable, since only a zip entry carries its mode.
  const std::string plainUrl = options.url + "/" + EncodeUrlPath(file.slashPath);
  // Any other file goes out packaged only when that saves bytes (ServedFiles::Serve).
  plan.mustPackage = options.zip || update::IsZipUrl(plainUrl) || (st.st_mode & 0111) != 0 ||
                     std::find(options.zipFiles.begin(), options.zipFiles.end(), file.slashPath) !=
                         options.zipFiles.end();
  plan.file = std::move(file);
  // Every digest has the same length, so the line checked now, with the package's longer
  // address, is as long as the real one can be.
  plan.packaged = true;
  plan.url = ServedUrl(options.url, ServedRelative(kPlaceholderDigest, plan));
  plan.packaged = plan.mustPackage;
  if (const std::string problem =
          EntryLineProblem({kPlaceholderDigest, plan.manifestPath, plan.url});
      !problem.empty()) {
    refusals.push_back(plan.file.absolute + ": " + problem);
  }
  planned.push_back(std::move(plan));
}

Outcome ListRelease(const PublishOptions& options, std::vector<ReleaseFile>& files) {
  if (!platform::IsDirectory(options.root)) return Fail(kFailed, options.root + ": not a folder");
  if (IsWithin(options.out, options.root) || IsWithin(options.root, options.out)) {
    return Fail(kRefusedInput, options.out +
                                   ": --out and --root must not lie inside one another (" +
                                   options.root + ")");
  }
  std::string error;
  if (const int status = ListReleaseFiles(options.root, files, error); status != kDone) {
    return Fail(status, error);
  }
  for (const std::string& wanted : options.zipFiles) {
    const bool listed = std::any_of(files.begin(), files.end(), [&](const ReleaseFile& file) {
      return file.slashPath == wanted;
    });
    if (!listed)
      return Fail(kRefusedInput, wanted + ": --zip-file names no file of " + options.root);
  }
  return Done();
}

}  // namespace

Outcome ParseOptions(const std::vector<std::string>& args, PublishOptions& options) {
  OptionParser parser;
  parser.Value("--root", &options.root);
  parser.Value("--base-url", &options.baseUrl);
  parser.Value("--out", &options.out);
  parser.Value("--page", &options.pageFile);
  parser.Flag("--zip", &options.zip);
  parser.Repeated("--zip-file", &options.zipFiles);
  parser.Flag("--dry-run", &options.dryRun);
  parser.Flag("--allow-hard-links", &options.allowHardLinks);
  std::string patches = "3", expires;
  parser.Value("--patches", &patches);
  parser.Value("--expires", &expires);
  if (Outcome parsed = parser.Parse(args, nullptr); !parsed.Ok()) return parsed;
  if (options.root.empty() || options.baseUrl.empty() || options.out.empty()) {
    return Fail(kUsageError, "--root, --base-url and --out are needed");
  }
  if (!update::ParseDecimal(patches, options.patchReleases) ||
      options.patchReleases > update::kMaxPatchesPerEntry) {
    return Fail(kUsageError, "--patches " + patches + ": a number of earlier releases from 0 to 8");
  }
  if (!expires.empty() && (!update::ParseDecimal(expires, options.expiresDays) ||
                           options.expiresDays < 1 || options.expiresDays > 36500)) {
    return Fail(kUsageError, "--expires " + expires + ": a number of days from 1 to 36500");
  }
  return ParseBaseUrl(options);
}

Outcome Plan(const PublishOptions& options, std::vector<PlannedFile>& planned) {
  std::vector<ReleaseFile> files;
  if (Outcome listed = ListRelease(options, files); !listed.Ok()) return listed;
  Outcome outcome;
  for (ReleaseFile& file : files) {
    struct stat st {};
    if (::lstat(file.absolute.c_str(), &st) != 0) {
      outcome.lines.push_back(file.absolute + ": cannot read it");
      outcome.status = kFailed;
      return outcome;
    }
    PlanFile(std::move(file), st, options, planned, outcome.lines);
  }
  std::vector<ReleaseFile> named;
  for (const PlannedFile& plan : planned) named.push_back(plan.file);
  for (const auto& [first, second] : CaseClashes(named)) {
    outcome.lines.push_back(named[first].absolute + " and " + named[second].absolute +
                            ": names that differ in letter case only, which Windows takes for "
                            "one file");
  }
  if (!outcome.lines.empty()) {
    outcome.lines.push_back(std::to_string(outcome.lines.size()) +
                            " file(s) cannot be published as named; nothing written");
    outcome.status = kRefusedInput;
  }
  return outcome;
}

std::string ServedUrl(const std::string& baseUrl, const std::string& servedRelative) {
  return baseUrl + "/" + EncodeUrlPath(servedRelative);
}

std::string ServedRelative(const std::string& digest, const PlannedFile& planned) {
  return digest + "/" + planned.file.slashPath + (planned.packaged ? ".zip" : "");
}

}  // namespace release_tool::publish
