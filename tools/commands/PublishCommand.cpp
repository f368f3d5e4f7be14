// merovel-release publish: writes a release of a folder as a static site that any web server
// can serve: the manifest at qtpd/main.asp and every file, plain or as a one-entry zip package,
// under a name that holds the MD5 of its served bytes.
//
// A live site is published in three steps, so that what clients see changes only at the end:
// every input is checked before anything is written; the files go out under new names (a name
// an earlier manifest gives is never rewritten, so a client holding that manifest still gets
// what it expects); one flush of the file system, then the manifest is swapped in whole. A
// publish that fails before the swap removes the files it added and leaves the site as it was.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CommandTable.h"
#include "ManifestSigning.h"
#include "Outcome.h"
#include "Progress.h"
#include "ReleaseHistory.h"
#include "SiteFiles.h"
#include "SiteFolders.h"
#include "SiteLayout.h"
#include "platform/FileSystem.h"
#include "publish/DryRunReport.h"
#include "publish/FileDigest.h"
#include "publish/ManifestText.h"
#include "publish/PatchOffers.h"
#include "publish/PublishPlan.h"
#include "publish/ReleaseIndexFile.h"
#include "publish/ServedFiles.h"

namespace release_tool::publish {
namespace {

namespace fs = std::filesystem;

// A full disk or a read-only site fails every file alike: after this many failures the
// publish stops.
constexpr int kFailureLimit = 10;

// What the phases of one publish hand on to the next.
struct Release {
  SigningOptions signing;
  PublishOptions options;
  std::string page;
  std::vector<PlannedFile> planned;
  std::uint64_t totalBytes = 0;
};

// What the site already holds: the kept manifests, and every name they give.
struct History {
  fs::path next;              // where this publish's manifest is kept
  std::uint64_t release = 0;  // the number of this publish's release index (signed: the manifest's)
  std::set<std::string> named;
  std::map<std::string, std::vector<OldVersion>> earlier;
};

// Everything that can be judged before anything is written.
Outcome Prepare(const std::vector<std::string>& allArgs, Release& release) {
  // The signing options are taken first: the key file is read and checked where it is named.
  std::vector<std::string> args;
  if (Outcome taken = TakeSigningOptions(allArgs, args, release.signing); !taken.Ok()) {
    return taken;
  }
  if (Outcome parsed = ParseOptions(args, release.options); !parsed.Ok()) return parsed;
  if (Outcome page = ReadPage(release.options, release.page); !page.Ok()) return page;
  if (Outcome plan = Plan(release.options, release.planned); !plan.Ok()) return plan;
  for (const auto& plan : release.planned) release.totalBytes += plan.size;
  return CheckReadsBack(release.options, release.page, release.planned);
}

// Nothing below the site is followed through a link: the tool's own folders, the live
// manifest and the served files' folders are checked before anything is read or written.
Outcome CheckPlaces(const SiteLayout& site, const ServedFiles& served) {
  std::string error;
  int status = CheckOwnPlaces(site, error);
  if (status == kDone)
    status = CheckSiteFolder(site.Site(), SiteRelative(site, served.Folder()), error);
  if (status != kDone) return Fail(status, error);
  return Done();
}

Outcome ReadHistory(const SiteLayout& site, const Release& release, History& history) {
  std::vector<fs::path> kept;
  std::string error;
  if (const int status = PublishedManifests(site, kept, error); status != kDone) {
    return Fail(status, error);
  }
  if (release.signing.sign) {
    if (Outcome chosen = ChooseRelease(release.signing, site.Manifest(), kept, history.release);
        !chosen.Ok()) {
      return chosen;
    }
  }
  for (const fs::path& folder : {site.Partial(), site.History()}) {
    if (const int status = MakeSiteFolder(site.Site(), SiteRelative(site, folder), error);
        status != kDone) {
      return Fail(status, error);
    }
  }
  history.next = NextHistoryPath(site, kept);
  if (!release.signing.sign) history.release = std::stoull(history.next.stem().string());
  history.earlier = EarlierVersions(kept, release.options.patchReleases);
  // Every name a kept manifest gives, the live one included (it may come from elsewhere).
  kept.push_back(site.Manifest());
  for (const auto& manifest : kept) {
    if (const int status = AddNamedFiles(manifest, history.named, error); status == kRefusedInput) {
      return Fail(status, error);
    } else if (status != kDone) {
      Note(kName, error + "; its files are written again");
      error.clear();
    }
  }
  return Done();
}

// Files directly in data/: a package must never unpack over one of them (PackageEntryName).
std::vector<std::string> DataFolderNames(const std::vector<PlannedFile>& planned) {
  std::vector<std::string> names;
  for (const auto& plan : planned) {
    if (fs::path(plan.file.slashPath).parent_path() == "data") {
      names.push_back(fs::path(plan.file.slashPath).filename().string());
    }
  }
  return names;
}

// Digests, serves and patches every planned file.
Outcome ServeAll(Release& release, const History& history, ServedFiles& served) {
  std::vector<PlannedFile>& planned = release.planned;
  const std::vector<std::string> dataNames = DataFolderNames(planned);
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::mutex failing;
  Outcome outcome;
  Progress progress("publishing", planned.size(), release.totalBytes);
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
      const auto versions = history.earlier.find(plan.manifestPath);
      const bool ok = DigestFile(plan.file.absolute, md5, progress, plan.digest, error, &sha,
                                 &plan.sha256, &plan.size) &&
                      served.Serve(plan, history.named, dataNames, i, error) &&
                      (versions == history.earlier.end() ||
                       OfferPatches(plan, versions->second, served, i, error));
      progress.FileDone();
      if (!ok) {
        const std::lock_guard<std::mutex> hold(failing);
        outcome.lines.push_back(error);
        ++failures;
      }
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (outcome.lines.empty()) return Done();
  outcome.lines.push_back(std::to_string(outcome.lines.size()) +
                          " file(s) failed; the site is as it was");
  outcome.status = kFailed;
  return outcome;
}

// The manifest goes live: one flush for every file written before any manifest names them,
// then the manifest is kept and swapped in last and whole, so a launcher never sees a
// manifest naming files not yet there.
Outcome GoLive(const SiteLayout& site, const Release& release, const History& history,
               const update::IndexReference& index) {
  std::string error;
  if (!SyncFileSystemOf(site.Site().string(), error)) {
    return Fail(kFailed, error + "; the site is as it was");
  }
  std::string manifest = ComposeManifest(release.options, release.page, release.planned, index);
  if (release.signing.sign) {
    Outcome signing =
        SignManifest(manifest, release.signing, history.release, site.Manifest().string());
    if (!signing.Ok()) {
      signing.lines.push_back("the manifest is not signed; the site is as it was");
      return signing;
    }
  }
  if (const int status =
          MakeSiteFolder(site.Site(), SiteRelative(site, site.Manifest().parent_path()), error);
      status != kDone) {
    return Fail(status, error + "; the site is as it was");
  }
  if (!platform::WriteFileReplace(history.next.string(), manifest)) {
    return Fail(kFailed, history.next.string() + ": cannot be written; the site is as it was");
  }
  if (!platform::WriteFileReplace(site.Manifest().string(), manifest)) {
    platform::RemoveFile(history.next.string());
    return Fail(kFailed, site.Manifest().string() + ": cannot be written; the site is as it was");
  }
  return Done();
}

Outcome RunPublish(const std::vector<std::string>& args) {
  Release release;
  if (Outcome prepared = Prepare(args, release); !prepared.Ok()) return prepared;
  const SiteLayout site{fs::path(release.options.out)};
  // Until the manifest is live, leaving this scope takes every served file out again.
  ServedFiles served(site, release.options.basePath, release.options.url);
  if (Outcome places = CheckPlaces(site, served); !places.Ok()) return places;
  if (release.options.dryRun) return ReportDryRun(site, release.planned, release.totalBytes);
  History history;
  if (Outcome read = ReadHistory(site, release, history); !read.Ok()) return read;
  if (Outcome all = ServeAll(release, history, served); !all.Ok()) return all;
  update::IndexReference index;
  if (Outcome indexed = ServeReleaseIndex(release.planned, history.release, served, index);
      !indexed.Ok()) {
    return indexed;
  }
  if (Outcome live = GoLive(site, release, history, index); !live.Ok()) return live;
  served.Keep();
  std::printf("%s: %zu file(s)\n", site.Manifest().c_str(), release.planned.size());
  return Done();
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
}  // namespace release_tool::publish
