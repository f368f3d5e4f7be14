// merovel-release publish: writes a release of a folder as a static site that any web server
// can serve: the manifest at qtpd/main.asp and every file, plain or as a one-entry zip package,
// under a name that holds the MD5 of its served bytes.
//
// A live site is published in three steps, so that what clients see changes only at the end:
// every input is checked before anything is written; the files go out under new names (a name
// an earlier manifest gives is never rewritten, so a client holding that manifest still gets
// what it expects); one flush of the file system, then the manifest is swapped in whole. A
// publish that fails before the swap removes the files it added and leaves the site as it was.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CommandTable.h"
#include "InputFile.h"
#include "ManifestSigning.h"
#include "OptionParser.h"
#include "Progress.h"
#include "ReleaseDiff.h"
#include "ReleaseFiles.h"
#include "ReleaseHistory.h"
#include "SiteFiles.h"
#include "SiteFolders.h"
#include "SiteLayout.h"
#include "UrlPath.h"
#include "WindowsNames.h"
#include "ZipPackage.h"
#include "ZstdPatch.h"
#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"
#include "update/EntryRules.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/InstallationNames.h"
#include "update/ManifestIndexLine.h"
#include "update/ManifestResponse.h"
#include "update/ReleaseIndex.h"
#include "update/TextFileReader.h"
#include "zip/ExtractFirstEntry.h"

namespace release_tool {
namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "merovel-release publish";

constexpr char kDefaultPage[] =
    "<html><head><title>Merovel</title></head>\r\n"
    "<body>Merovel update</body></html>\r\n";

// A full disk or a read-only site fails every file alike: after this many failures the
// publish stops.
constexpr int kFailureLimit = 10;

// Stands for a digest while the entry lines are checked: every digest has this length.
const std::string kPlaceholderDigest(32, '0');

struct PublishOptions {
  std::string root;
  std::string baseUrl;
  std::string out;
  std::string pageFile;
  bool zip = false;
  bool dryRun = false;
  bool allowHardLinks = false;
  std::vector<std::string> zipFiles;  // paths relative to the root, `/` separators
  std::uint64_t patchReleases = 3;    // --patches: how many earlier releases get patches
  std::uint64_t expiresDays = 0;      // --expires: 0 for none
};

// An earlier version of a release file, as a kept manifest names it.
struct OldVersion {
  std::string md5;
  std::string url;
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

void Fail(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kName, message.c_str()); }

bool ParseOptions(const std::vector<std::string>& args, PublishOptions& options) {
  OptionParser parser(kName);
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
  if (!parser.Parse(args, nullptr)) return false;
  if (options.root.empty() || options.baseUrl.empty() || options.out.empty()) {
    Fail("--root, --base-url and --out are needed");
    return false;
  }
  if (!update::ParseDecimal(patches, options.patchReleases) ||
      options.patchReleases > update::kMaxPatchesPerEntry) {
    Fail("--patches " + patches + ": a number of earlier releases from 0 to 8");
    return false;
  }
  if (!expires.empty() && (!update::ParseDecimal(expires, options.expiresDays) ||
                           options.expiresDays < 1 || options.expiresDays > 36500)) {
    Fail("--expires " + expires + ": a number of days from 1 to 36500");
    return false;
  }
  return true;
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

// The entry line for one file, or false with the reason the launcher would not read it back
// as written (white space in the path, a path or address too long) or would skip it.
bool ComposeEntryLine(const update::FileListEntry& entry, std::string& line, std::string& problem) {
  line = entry.ExpectedDigest + " " + entry.LocalPath + " " + entry.Url;
  update::FileListEntry readBack;
  const update::EntrySplit split = update::SplitEntryLine(line, readBack);
  if (split != update::EntrySplit::Ok) {
    problem = update::DescribeEntrySplit(split);
    return false;
  }
  if (readBack.LocalPath != entry.LocalPath || readBack.Url != entry.Url) {
    problem = "its path or address holds white space";
    return false;
  }
  std::string fileName;
  if (const std::string skipped = update::PathSkipReason(entry.LocalPath, fileName);
      !skipped.empty()) {
    problem = "the launcher would skip it: " + skipped;
    return false;
  }
  return true;
}

// Reads `manifest` back the way the launcher does and compares the entry lines with
// `expected`. A page part that hides the marker or holds a section of its own shows up here.
bool ReadsBackAsWritten(const std::string& manifest, const std::vector<std::string>& expected,
                        std::string& problem) {
  if (!update::IsAcceptedResponse(manifest)) {
    problem = "the launcher would refuse the manifest (no byte before \"[HTML_END]\")";
    return false;
  }
  update::TextFileReader reader;
  reader.LoadText(manifest);
  std::vector<std::string> lines;
  update::FileListSection section(reader);
  update::FileListEntry entry;
  if (section.FindBegin()) {
    for (auto step = section.Next(entry); step != update::FileListSection::Step::End;
         step = section.Next(entry)) {
      lines.push_back(section.Line());
    }
  }
  if (lines != expected) {
    problem =
        "the page part changes what the launcher reads (does it hold a "
        "\"[FILE_LIST_BEGIN]\" line or a NUL byte?)";
    return false;
  }
  return true;
}

std::string ManifestText(const std::string& page, const std::vector<std::string>& lines) {
  std::string manifest = page;
  if (manifest.back() != '\n' && manifest.back() != '\r') manifest += "\r\n";
  manifest += "[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n";
  for (const auto& line : lines) manifest += line + "\r\n";
  manifest += "[FILE_LIST_END]\r\n";
  return manifest;
}

// The address of a file served from `servedRelative` (below the base URL's folder).
std::string ServedUrl(const std::string& baseUrl, const std::string& servedRelative) {
  return baseUrl + "/" + EncodeUrlPath(servedRelative);
}

std::string ServedRelative(const std::string& digest, const PlannedFile& planned) {
  return digest + "/" + planned.file.slashPath + (planned.packaged ? ".zip" : "");
}

// Digests a file in large reads, moving the progress line as it goes.
bool DigestFile(const std::string& path, digest::Md5Digest& md5, Progress& progress,
                std::string& hex, std::string& error, digest::Sha256* sha = nullptr,
                std::string* shaHex = nullptr, std::uint64_t* bytes = nullptr) {
  std::FILE* in = OpenRegularStream(path, LinkRule::Refuse, error);
  if (in == nullptr) return false;
  std::vector<unsigned char> buffer(1 << 18);
  digest::Md5Context context;
  md5.Init(context);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    md5.Update(context, buffer.data(), static_cast<std::uint32_t>(got));
    if (sha != nullptr) sha->Update(buffer.data(), got);
    if (bytes != nullptr) *bytes += got;
    progress.AddBytes(got);
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) {
    error = path + ": read failed";
    if (sha != nullptr) sha->FinalHex();
    return false;
  }
  if (sha != nullptr) *shaHex = sha->FinalHex();
  unsigned char digest[digest::Md5Digest::kDigestSize];
  md5.Final(digest, context);
  static const char kHex[] = "0123456789abcdef";
  hex.clear();
  for (const unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return true;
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

// Everything that can be known without reading the files' contents, checked before anything
// is written. Returns 0 when the release can be published, else the exit status.
int Plan(const PublishOptions& options, const std::string& baseUrl,
         std::vector<PlannedFile>& planned) {
  if (!platform::IsDirectory(options.root)) {
    Fail(options.root + ": not a folder");
    return kFailed;
  }
  if (IsWithin(options.out, options.root) || IsWithin(options.root, options.out)) {
    Fail(options.out + ": --out and --root must not lie inside one another (" + options.root + ")");
    return kRefusedInput;
  }
  std::vector<ReleaseFile> files;
  std::string error;
  if (const int status = ListReleaseFiles(options.root, files, error); status != kDone) {
    Fail(error);
    return status;
  }
  for (const std::string& wanted : options.zipFiles) {
    const bool listed = std::any_of(files.begin(), files.end(), [&](const ReleaseFile& file) {
      return file.slashPath == wanted;
    });
    if (!listed) {
      Fail(wanted + ": --zip-file names no file of " + options.root);
      return kRefusedInput;
    }
  }
  int refused = 0;
  for (ReleaseFile& file : files) {
    struct stat st {};
    if (::lstat(file.absolute.c_str(), &st) != 0) {
      Fail(file.absolute + ": cannot read it");
      return kFailed;
    }
    if (const char* problem = RefusalOf(file, st, options)) {
      Fail(file.absolute + ": " + problem);
      ++refused;
      continue;
    }
    PlannedFile plan;
    if (!ManifestPathOf(file.localPath, plan.manifestPath)) {
      Fail(file.absolute +
           ": its name is not UTF-8 text that code page 936 (GBK), in which the "
           "manifest names files, can carry");
      ++refused;
      continue;
    }
    plan.size = static_cast<std::uint64_t>(st.st_size);
    // A URL that reads as an archive is unpacked by the launcher, so such a file always goes
    // out packaged; so does an executable, since only a zip entry carries its mode.
    const std::string plainUrl = baseUrl + "/" + EncodeUrlPath(file.slashPath);
    // Any other file goes out packaged only when that saves bytes (WriteServedFile).
    plan.mustPackage = options.zip || update::IsZipUrl(plainUrl) || (st.st_mode & 0111) != 0 ||
                       std::find(options.zipFiles.begin(), options.zipFiles.end(),
                                 file.slashPath) != options.zipFiles.end();
    plan.file = std::move(file);
    // Every digest has the same length, so the line checked now, with the package's longer
    // address, is as long as the real one can be.
    plan.packaged = true;
    plan.url = ServedUrl(baseUrl, ServedRelative(kPlaceholderDigest, plan));
    plan.packaged = plan.mustPackage;
    std::string line, problem;
    if (!ComposeEntryLine({kPlaceholderDigest, plan.manifestPath, plan.url}, line, problem)) {
      Fail(plan.file.absolute + ": " + problem);
      ++refused;
    }
    planned.push_back(std::move(plan));
  }
  std::vector<ReleaseFile> named;
  for (const PlannedFile& plan : planned) named.push_back(plan.file);
  for (const auto& [first, second] : CaseClashes(named)) {
    Fail(named[first].absolute + " and " + named[second].absolute +
         ": names that differ in letter case only, which Windows takes for one file");
    ++refused;
  }
  if (refused > 0) {
    Fail(std::to_string(refused) + " file(s) cannot be published as named; nothing written");
    return kRefusedInput;
  }
  return 0;
}

int ReportDryRun(const SiteLayout& site, const std::vector<PlannedFile>& planned) {
  std::vector<update::FileListEntry> live;
  std::string error;
  if (ReadManifestEntries(site.Manifest(), live, error, true) != kDone) {
    Fail(error + "; everything counts as added");
    live.clear();
  }
  // The release's files go by their names here; the manifest's paths are GBK.
  for (update::FileListEntry& entry : live) {
    std::string fileName;
    update::LocalFileName(entry.LocalPath, fileName);
    entry.LocalPath = std::move(fileName);
  }
  std::vector<NewFile> release;
  for (const auto& plan : planned) {
    release.push_back({plan.file.localPath, plan.digest, plan.size});
  }
  const auto changes = DiffRelease(live, release, [&](const update::FileListEntry& entry) {
    const std::string served = SiteFileOfUrl(entry.Url);
    std::error_code ec;
    const auto size = served.empty() ? 0 : fs::file_size(site.Site() / served, ec);
    return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
  });
  std::uint64_t counts[3] = {}, bytes[3] = {};
  for (const auto& change : changes) {
    std::printf("%s\t%llu\t%s\n", ChangeKindName(change.kind),
                static_cast<unsigned long long>(change.size), change.localPath.c_str());
    const auto kind = static_cast<std::size_t>(change.kind);
    ++counts[kind];
    bytes[kind] += change.size;
  }
  std::printf(
      "dry run: %llu to add (%llu bytes), %llu to change (%llu bytes), %llu to remove "
      "(%llu bytes), %zu unchanged; nothing written\n",
      static_cast<unsigned long long>(counts[0]), static_cast<unsigned long long>(bytes[0]),
      static_cast<unsigned long long>(counts[1]), static_cast<unsigned long long>(bytes[1]),
      static_cast<unsigned long long>(counts[2]), static_cast<unsigned long long>(bytes[2]),
      planned.size() - static_cast<std::size_t>(counts[0] + counts[1]));
  return kDone;
}

// The files this publish added to the site, removed again when it fails.
class AddedFiles {
 public:
  explicit AddedFiles(fs::path filesFolder) : filesFolder_(std::move(filesFolder)) {}
  // May be called from several threads at once.
  void Add(const fs::path& path) {
    const std::lock_guard<std::mutex> hold(lock_);
    added_.push_back(path);
  }
  void RemoveAll() {
    std::error_code ec;
    for (const auto& path : added_) {
      fs::remove(path, ec);
      // Empty folders up to the files folder go too, so the site looks as before.
      for (fs::path folder = path.parent_path();
           folder != filesFolder_ && folder.has_relative_path() && fs::is_empty(folder, ec) && !ec;
           folder = folder.parent_path()) {
        fs::remove(folder, ec);
      }
    }
    added_.clear();
  }

 private:
  fs::path filesFolder_;
  std::mutex lock_;
  std::vector<fs::path> added_;
};

// Puts one file on the site under its content's name. False with `error` set.
// `filesRelative` is `filesFolder` relative to the site. May run on several threads at once,
// each with a file of its own.
// `dataNames` are the release's files directly in data/, which no package may unpack over.
bool WriteServedFile(PlannedFile& plan, const SiteLayout& site, const fs::path& filesFolder,
                     const std::string& filesRelative, const std::string& baseUrl,
                     const std::set<std::string>& named, const std::vector<std::string>& dataNames,
                     std::size_t index, AddedFiles& added, std::string& error) {
  std::error_code ec;
  fs::path source = plan.file.absolute;
  std::string servedDigest = plan.digest;
  fs::path package;
  plan.servedSize = plan.size;
  // Every file is packaged to see whether deflate saves bytes; one that must go out packaged
  // does so whatever the sizes.
  {
    package = site.Partial() / (std::to_string(index) + ".zip");
    if (!WriteZipPackage(plan.file.absolute,
                         PackageEntryName(fs::path(plan.file.slashPath).filename().string(),
                                          dataNames),
                         package.string(), error)) {
      return false;
    }
    const std::uint64_t packageSize = fs::file_size(package, ec);
    plan.packaged = plan.mustPackage || (!ec && packageSize < plan.size);
    if (!plan.packaged) {
      fs::remove(package, ec);
      package.clear();
    } else {
      plan.servedSize = packageSize;
    }
  }
  if (plan.packaged) {
    servedDigest.clear();
    digest::Md5Digest md5;
    if (md5.FileMd5Hex(package.string(), servedDigest) != 0) {
      error = package.string() + ": cannot read it";
      fs::remove(package, ec);
      return false;
    }
    source = package;
  }
  const std::string relative = ServedRelative(servedDigest, plan);
  plan.url = ServedUrl(baseUrl, relative);
  const fs::path target = filesFolder / relative;
  const std::string siteRelative =
      filesRelative.empty() ? relative : filesRelative + "/" + relative;
  // A name that a kept manifest gives was flushed to disk before that manifest went live:
  // the file there is whole and holds exactly this content.
  // Judged without following a link at the name: a link there is replaced, never kept.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (named.count(siteRelative) != 0 && fs::is_regular_file(status)) {
    if (!package.empty()) fs::remove(package, ec);
    return true;
  }
  const bool existed = fs::exists(status);
  if (MakeSiteFolder(site.Site(), fs::path(siteRelative).parent_path(), error) != kDone) {
    if (!package.empty()) fs::remove(package, ec);
    return false;
  }
  if (!existed) added.Add(target);
  if (!package.empty()) {
    fs::rename(package, target, ec);
    if (ec) {
      error = target.string() + ": cannot be written: " + ec.message();
      fs::remove(package, ec);
      return false;
    }
    return true;
  }
  const fs::path partial = target.string() + ".partial";
  if (!CopyServedFile(source.string(), partial.string(), error)) {
    fs::remove(partial, ec);
    return false;
  }
  fs::rename(partial, target, ec);
  if (ec) {
    error = target.string() + ": cannot be written: " + ec.message();
    fs::remove(partial, ec);
    return false;
  }
  return true;
}

// Moves `source`, a file this publish wrote in its partial folder, to `relative` below the
// files folder: a content-addressed name (index/, patches/), so a regular file already there
// holds the same bytes and is kept. False with `error` set.
bool PlaceSiteFile(const fs::path& source, const std::string& relative, const SiteLayout& site,
                   const fs::path& filesFolder, const std::string& filesRelative, AddedFiles& added,
                   std::string& error) {
  std::error_code ec;
  const fs::path target = filesFolder / relative;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (fs::is_regular_file(status)) {
    fs::remove(source, ec);
    return true;
  }
  const std::string siteRelative =
      filesRelative.empty() ? relative : filesRelative + "/" + relative;
  if (MakeSiteFolder(site.Site(), fs::path(siteRelative).parent_path(), error) != kDone) {
    fs::remove(source, ec);
    return false;
  }
  if (!fs::exists(status)) added.Add(target);
  fs::rename(source, target, ec);
  if (ec) {
    error = target.string() + ": cannot be written: " + ec.message();
    fs::remove(source, ec);
    return false;
  }
  return true;
}

// The versions of every path (the manifest's bytes) in the last `count` kept manifests, the
// newest first, one per MD5.
std::map<std::string, std::vector<OldVersion>> EarlierVersions(const std::vector<fs::path>& history,
                                                               std::uint64_t count) {
  std::map<std::string, std::vector<OldVersion>> versions;
  std::uint64_t taken = 0;
  for (auto it = history.rbegin(); it != history.rend() && taken < count; ++it, ++taken) {
    std::vector<update::FileListEntry> entries;
    std::string error;
    if (ReadManifestEntries(*it, entries, error) != kDone) {
      Fail(error + "; no patches from it");
      continue;
    }
    for (const update::FileListEntry& entry : entries) {
      std::vector<OldVersion>& list = versions[entry.LocalPath];
      const bool known = std::any_of(list.begin(), list.end(), [&](const OldVersion& old) {
        return old.md5 == entry.ExpectedDigest;
      });
      if (!known) list.push_back({entry.ExpectedDigest, entry.Url});
    }
  }
  return versions;
}

// Makes the patches from `versions` to the file of `plan` (already on the site, so its served
// size is known) and puts those worth offering on the site: smaller than 90% of the full
// download. An old version whose served file is gone or no longer gives its MD5 gets none.
// False with `error` set when a file cannot be written.
bool MakePatches(PlannedFile& plan, const std::vector<OldVersion>& versions, const SiteLayout& site,
                 const fs::path& filesFolder, const std::string& filesRelative,
                 const std::string& baseUrl, std::size_t index, AddedFiles& added,
                 std::string& error) {
  std::error_code ec;
  const std::uint64_t limit = (plan.servedSize * 9 + 9) / 10;
  std::size_t attempt = 0;
  for (const OldVersion& old : versions) {
    if (old.md5 == plan.digest || plan.patches.size() == update::kMaxPatchesPerEntry) continue;
    const std::string stem =
        (site.Partial() / (std::to_string(index) + "-" + std::to_string(++attempt))).string();
    const std::string served = SiteFileOfUrl(old.url);
    if (served.empty() || !fs::is_regular_file(fs::symlink_status(site.Site() / served, ec))) {
      continue;
    }
    std::string oldPath = (site.Site() / served).string();
    std::string unpacked;
    if (update::IsZipUrl(old.url)) {
      const zip::Extraction extraction = zip::ExtractFirstEntryAs(oldPath, stem + ".old");
      if (extraction.path) unpacked = *extraction.path;
      if (!extraction.Ok()) {
        if (!unpacked.empty()) fs::remove(unpacked, ec);
        continue;
      }
      oldPath = unpacked;
    }
    // The patch is offered to launchers holding a file with this MD5: it must be made from
    // exactly that content.
    std::string oldMd5;
    digest::Md5Digest md5;
    const bool same = md5.NativeFileMd5Hex(oldPath, oldMd5) == 0 && oldMd5 == old.md5;
    PatchOutcome outcome = PatchOutcome::TooLarge;
    const std::string patchPath = stem + ".zst";
    if (same) outcome = MakePatch(oldPath, plan.file.absolute, limit, patchPath, error);
    if (!unpacked.empty()) fs::remove(unpacked, ec);
    if (outcome == PatchOutcome::Failed) return false;
    if (outcome == PatchOutcome::TooLarge) continue;
    update::IndexPatch patch;
    patch.fromMd5 = old.md5;
    patch.size = fs::file_size(patchPath, ec);
    std::string why;
    if (ec || !digest::NativeFileSha256Hex(patchPath, patch.sha256, &why)) {
      error = patchPath + ": " + (ec ? ec.message() : why);
      fs::remove(patchPath, ec);
      return false;
    }
    const std::string relative = "patches/" + patch.sha256 + ".zst";
    if (!PlaceSiteFile(patchPath, relative, site, filesFolder, filesRelative, added, error)) {
      return false;
    }
    patch.url = ServedUrl(baseUrl, relative);
    plan.patches.push_back(std::move(patch));
  }
  return true;
}

// Puts `lines` into `manifest` just before the line that holds "[HTML_END]": the end of the
// page part, where the signature line goes after them.
void InsertBeforeHtmlEnd(std::string& manifest, const std::string& lines) {
  const std::size_t marker = manifest.find(update::kHtmlEndMarker);
  const std::size_t lineStart = manifest.find_last_of("\r\n", marker);
  manifest.insert(lineStart == std::string::npos ? 0 : lineStart + 1, lines);
}

int RunPublish(const std::vector<std::string>& allArgs) {
  // The signing options are taken first: the key file is read and checked where it is named.
  SigningOptions signing;
  std::vector<std::string> args;
  if (const int status = TakeSigningOptions(allArgs, args, signing); status != 0) return status;
  PublishOptions options;
  if (!ParseOptions(args, options)) return kUsageError;

  std::string encodedBasePath;
  if (!UrlPathOf(options.baseUrl, encodedBasePath)) {
    Fail(options.baseUrl + ": not an http or https URL without query");
    return kUsageError;
  }
  // A server finds the files under the decoded path ("%20" is a space), so they are written
  // there; decoded, the path must not climb out of the site.
  std::string basePath;
  if (!DecodeUrlPath(encodedBasePath, basePath) || update::HasTwoDotComponent(basePath)) {
    Fail(options.baseUrl + ": its path has a bad %-escape or a \"..\" component");
    return kUsageError;
  }
  std::string baseUrl = options.baseUrl;
  while (baseUrl.back() == '/') baseUrl.pop_back();

  std::string page = kDefaultPage;
  if (!options.pageFile.empty()) {
    std::string error;
    const InputStatus read = ReadRegularFile(options.pageFile, LinkRule::Follow, page, error);
    if (read != InputStatus::Ok) {
      Fail(error + "; cannot read the page");
      return ExitStatusOf(read);
    }
  }
  if (page.empty()) {
    Fail(options.pageFile + ": the page is empty");
    return kRefusedInput;
  }
  // The release index's and the expiry's lines are this tool's to write: a second one in the
  // page would make launchers take neither.
  for (const std::string_view tag : {update::kIndexTag, update::kExpiryTag}) {
    if (page.find(tag) != std::string::npos) {
      Fail(options.pageFile + ": the page holds \"" + std::string(tag) +
           "\", which only the lines publish writes may hold");
      return kRefusedInput;
    }
  }

  std::vector<PlannedFile> planned;
  if (const int status = Plan(options, baseUrl, planned); status != 0) return status;
  {
    std::vector<std::string> lines;
    for (const auto& plan : planned) {
      lines.push_back(kPlaceholderDigest + " " + plan.manifestPath + " " + plan.url);
    }
    std::string problem;
    if (!ReadsBackAsWritten(ManifestText(page, lines), lines, problem)) {
      Fail((options.pageFile.empty() ? std::string("the default page") : options.pageFile) + ": " +
           problem);
      return kRefusedInput;
    }
  }

  const SiteLayout site{fs::path(options.out)};
  const fs::path filesFolder = site.Site() / fs::path(basePath).relative_path();
  std::uint64_t totalBytes = 0;
  for (const auto& plan : planned) totalBytes += plan.size;

  // Nothing below the site is followed through a link: the tool's own folders, the live
  // manifest and the served files' folders are checked before anything is read or written.
  std::string error;
  int placesStatus = CheckOwnPlaces(site, error);
  if (placesStatus == kDone) {
    placesStatus = CheckSiteFolder(site.Site(), SiteRelative(site, filesFolder), error);
  }
  if (placesStatus != kDone) {
    Fail(error);
    return placesStatus;
  }

  digest::Md5Digest md5;
  if (options.dryRun) {
    Progress progress("digesting", planned.size(), totalBytes);
    for (auto& plan : planned) {
      if (!DigestFile(plan.file.absolute, md5, progress, plan.digest, error)) {
        progress.Finish();
        Fail(error);
        return kFailed;
      }
      progress.FileDone();
    }
    progress.Finish();
    return ReportDryRun(site, planned);
  }

  std::vector<fs::path> kept;
  if (const int status = PublishedManifests(site, kept, error); status != kDone) {
    Fail(error);
    return status;
  }
  std::uint64_t release = 0;
  if (signing.sign) {
    if (const int status = ChooseRelease(signing, site.Manifest(), kept, release);
        status != kDone) {
      return status;
    }
  }
  for (const fs::path& folder : {site.Partial(), site.History()}) {
    if (const int status = MakeSiteFolder(site.Site(), SiteRelative(site, folder), error);
        status != kDone) {
      Fail(error);
      return status;
    }
  }
  // Every name a kept manifest gives, the live one included (it may come from elsewhere).
  std::set<std::string> named;
  const fs::path history = NextHistoryPath(site, kept);
  const auto earlier = EarlierVersions(kept, options.patchReleases);
  kept.push_back(site.Manifest());
  for (const auto& manifest : kept) {
    if (const int status = AddNamedFiles(manifest, named, error); status == kRefusedInput) {
      Fail(error);
      return status;
    } else if (status != kDone) {
      Fail(error + "; its files are written again");
      error.clear();
    }
  }

  // Files directly in data/: a package must never unpack over one of them (PackageEntryName).
  std::vector<std::string> dataNames;
  for (const auto& plan : planned) {
    if (fs::path(plan.file.slashPath).parent_path() == "data") {
      dataNames.push_back(fs::path(plan.file.slashPath).filename().string());
    }
  }

  AddedFiles added(filesFolder);
  const std::string filesRelative = fs::path(basePath).relative_path().generic_string();
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::mutex messages;
  {
    Progress progress("publishing", planned.size(), totalBytes);
    // Files are digested and written by a few workers at once: digesting is the larger part
    // of the work, and each file is independent of the others.
    const auto work = [&] {
      digest::Md5Digest md5;
      digest::Sha256 sha;
      std::string error;
      while (failures.load() < kFailureLimit) {
        const std::size_t i = next++;
        if (i >= planned.size()) return;
        PlannedFile& plan = planned[i];
        plan.size = 0;
        const auto versions = earlier.find(plan.manifestPath);
        const bool ok =
            DigestFile(plan.file.absolute, md5, progress, plan.digest, error, &sha, &plan.sha256,
                       &plan.size) &&
            WriteServedFile(plan, site, filesFolder, filesRelative, baseUrl, named, dataNames, i,
                            added, error) &&
            (versions == earlier.end() || MakePatches(plan, versions->second, site, filesFolder,
                                                      filesRelative, baseUrl, i, added, error));
        progress.FileDone();
        if (!ok) {
          const std::lock_guard<std::mutex> hold(messages);
          progress.Finish();
          Fail(error);
          ++failures;
        }
      }
    };
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
  }
  if (failures > 0) {
    added.RemoveAll();
    Fail(std::to_string(failures.load()) + " file(s) failed; the site is as it was");
    return kFailed;
  }

  // The release index, content-addressed beside the files it describes.
  update::IndexReference indexReference;
  {
    update::ReleaseIndex index;
    index.release = signing.sign ? release : std::stoull(history.stem().string());
    for (const auto& plan : planned) {
      index.entries.push_back(
          {plan.digest, plan.size, plan.sha256, plan.manifestPath, plan.patches});
    }
    const std::string text = update::EncodeReleaseIndex(index);
    digest::Sha256 sha;
    sha.Update(text.data(), text.size());
    indexReference.sha256 = sha.FinalHex();
    indexReference.size = text.size();
    const std::string relative = "index/" + indexReference.sha256 + ".txt";
    indexReference.url = ServedUrl(baseUrl, relative);
    const fs::path partial = site.Partial() / "index.txt";
    if (text.size() > update::kMaxReleaseIndexSize) {
      added.RemoveAll();
      Fail("the release index would be larger than 16 MiB; the site is as it was");
      return kFailed;
    }
    if (!platform::WriteFileReplace(partial.string(), text) ||
        !PlaceSiteFile(partial, relative, site, filesFolder, filesRelative, added, error)) {
      added.RemoveAll();
      Fail((error.empty() ? partial.string() + ": cannot be written" : error) +
           "; the site is as it was");
      return kFailed;
    }
  }

  // One flush for every file written, before any manifest names them.
  if (!SyncFileSystemOf(site.Site().string(), error)) {
    added.RemoveAll();
    Fail(error + "; the site is as it was");
    return kFailed;
  }
  std::vector<std::string> lines;
  for (const auto& plan : planned) {
    lines.push_back(plan.digest + " " + plan.manifestPath + " " + plan.url);
  }
  std::string manifest = ManifestText(page, lines);
  std::string optionalLines = update::IndexReferenceLine(indexReference);
  if (options.expiresDays > 0) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    optionalLines +=
        update::ExpiryLine(now + static_cast<std::int64_t>(options.expiresDays) * 86400);
  }
  InsertBeforeHtmlEnd(manifest, optionalLines);
  if (signing.sign && !SignManifest(manifest, signing, release, site.Manifest().string())) {
    added.RemoveAll();
    Fail("the manifest is not signed; the site is as it was");
    return kFailed;
  }
  const int manifestFolder =
      MakeSiteFolder(site.Site(), SiteRelative(site, site.Manifest().parent_path()), error);
  if (manifestFolder != kDone) {
    added.RemoveAll();
    Fail(error + "; the site is as it was");
    return manifestFolder;
  }
  if (!platform::WriteFileReplace(history.string(), manifest)) {
    added.RemoveAll();
    Fail(history.string() + ": cannot be written; the site is as it was");
    return kFailed;
  }
  // Swapped in last and whole, so a launcher never sees a manifest naming files not yet there.
  if (!platform::WriteFileReplace(site.Manifest().string(), manifest)) {
    platform::RemoveFile(history.string());
    added.RemoveAll();
    Fail(site.Manifest().string() + ": cannot be written; the site is as it was");
    return kFailed;
  }
  std::printf("%s: %zu file(s)\n", site.Manifest().c_str(), planned.size());
  return kDone;
}

const CommandRegistration kPublish({
    "publish",
    "--root DIR --base-url URL --out SITE [--zip | --zip-file PATH...] [--page FILE] "
    "[--dry-run]\n"
    "      [--allow-hard-links] [--patches K] [--expires DAYS]\n"
    "      [--sign-key KEYFILE [--release N [--release-jump]]]",
    "write a release of DIR into SITE: the manifest at SITE/qtpd/main.asp, each file under\n"
    "      URL's decoded path in a folder named by the MD5 of its served bytes",
    "options:\n"
    "  --root DIR       the release: every file below DIR, listed by its path in DIR\n"
    "  --base-url URL   http(s) address under which SITE's files are served\n"
    "  --out SITE       the site's folder; must not lie inside DIR, nor DIR inside it\n"
    "  --zip            serve every file as a one-entry zip package, even when that is larger\n"
    "  --zip-file PATH  serve this file (path in DIR, '/' separators) as a package; repeatable\n"
    "  --page FILE      the page part of the manifest (default: a short HTML page)\n"
    "  --dry-run        print what would be added, changed and removed, with sizes in bytes,\n"
    "                   and write nothing\n"
    "  --allow-hard-links  publish a file that has other names (hard links) as its content;\n"
    "                   without it such a file is refused, since another name may lie\n"
    "                   anywhere, outside DIR too\n"
    "  --patches K      offer patches from the versions of each changed file in the last K\n"
    "                   published releases (0 to 8, default 3)\n"
    "  --expires DAYS   launchers with keys stop taking the manifest DAYS days (1 to 36500)\n"
    "                   after it is published (default: never)\n"
    "  --sign-key KEYFILE  sign the manifest with the key 'merovel-release keygen' wrote\n"
    "  --release N      the signed release number (default: one more than the highest of the\n"
    "                   live and kept manifests that verify under KEYFILE); at most 1000\n"
    "                   above that highest one, and at most 998999999999 (the top\n"
    "                   1000000000 numbers stay for the publishes after it)\n"
    "  --release-jump   take a --release N more than 1000 above the highest known; every\n"
    "                   launcher that stores it then refuses any lower number for good\n"
    "\n"
    "Every file is served as a one-entry zip package (deflate) when that is smaller than\n"
    "the file, else as it is. A file with an execute bit is always served as a package, so\n"
    "that it installs executable; so is one whose address would contain \".zip\" or \"k7v\".\n"
    "The release index (BASE/index/SHA256.txt) gives every file its size and SHA-256 and\n"
    "the patches on offer; the manifest names it in a line the signature covers. A patch\n"
    "(BASE/patches/SHA256.zst, a zstd frame made with the old file as its prefix, as\n"
    "'zstd --patch-from=OLD' makes) is kept only when smaller than 90% of the served file.\n"
    "The manifest names files in GBK (code page 936), converted from DIR's UTF-8 names; names\n"
    "GBK cannot carry, Windows device names (CON, aux.txt...), ':' <>\"|?*, a trailing dot\n"
    "or blank and names differing in letter case only are refused.\n"
    "Served files are never rewritten: a client holding an earlier manifest still finds the\n"
    "files it names. The manifest is replaced last, after one flush to disk; a publish that\n"
    "fails leaves the site as it was. Published manifests are kept in SITE/.merovel-release/\n"
    "for 'merovel-release prune', which removes files no recent manifest names.\n"
    "On a terminal, progress is shown on standard error.\n",
    RunPublish,
});

}  // namespace
}  // namespace release_tool
