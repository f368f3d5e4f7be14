// merovel-release publish: writes a release of a folder as a static site that any web server
// can serve: the manifest at qtpd/main.asp and every file, plain or as a one-entry zip package.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "CommandTable.h"
#include "ManifestSigning.h"
#include "ReleaseFiles.h"
#include "UrlPath.h"
#include "ZipPackage.h"
#include "digest/Md5Digest.h"
#include "platform/FileSystem.h"
#include "update/EntryRules.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/ManifestResponse.h"
#include "update/TextFileReader.h"

namespace release_tool {
namespace {

namespace fs = std::filesystem;

constexpr char kDefaultPage[] =
    "<html><head><title>Merovel</title></head>\r\n"
    "<body>Merovel update</body></html>\r\n";

struct PublishOptions {
  std::string root;
  std::string baseUrl;
  std::string out;
  std::string pageFile;
  bool zip = false;
  std::vector<std::string> zipFiles;  // paths relative to the root, `/` separators
};

bool ParseOptions(const std::vector<std::string>& args, PublishOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--zip") {
      options.zip = true;
      continue;
    }
    if (arg == "--zip-file" && i + 1 < args.size()) {
      options.zipFiles.push_back(args[++i]);
      continue;
    }
    std::string* value = arg == "--root"       ? &options.root
                         : arg == "--base-url" ? &options.baseUrl
                         : arg == "--out"      ? &options.out
                         : arg == "--page"     ? &options.pageFile
                                               : nullptr;
    if (value == nullptr || i + 1 == args.size()) {
      std::fprintf(stderr, "merovel-release publish: unexpected argument '%s'\n", arg.c_str());
      return false;
    }
    *value = args[++i];
  }
  if (options.root.empty() || options.baseUrl.empty() || options.out.empty()) {
    std::fprintf(stderr, "merovel-release publish: --root, --base-url and --out are needed\n");
    return false;
  }
  return true;
}

bool ReadPage(const std::string& path, std::string& page) {
  std::string content;
  if (platform::ReadWholeFile(path, content) != platform::ReadResult::Ok) {
    std::fprintf(stderr, "merovel-release publish: %s: cannot read the page\n", path.c_str());
    return false;
  }
  page = content;
  return true;
}

// The entry line for one file, or false with the reason the launcher would not read it back
// as written (white space in the path, a path or address too long, a two-dot component).
bool ComposeEntryLine(const update::FileListEntry& entry, std::string& line,
                      std::string& problem) {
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
  if (update::HasTwoDotComponent(entry.LocalPath)) {
    problem = "its path has a \"..\" component";
    return false;
  }
  return true;
}

// Reads `manifest` back the way the launcher does and compares the entries with `expected`.
// A page part that hides the marker or holds a section of its own shows up here.
bool ReadsBackAsWritten(const std::string& manifest, const std::vector<std::string>& expected,
                        const std::string& scratchPath, std::string& problem) {
  if (!update::IsAcceptedResponse(manifest)) {
    problem = "the launcher would refuse the manifest (no byte before \"[HTML_END]\")";
    return false;
  }
  if (!platform::WriteFileReplace(scratchPath, manifest)) {
    problem = scratchPath + ": cannot be written";
    return false;
  }
  update::TextFileReader reader;
  std::vector<std::string> lines;
  if (reader.Load(scratchPath) == 0) {
    update::FileListSection section(reader);
    update::FileListEntry entry;
    if (section.FindBegin()) {
      for (auto step = section.Next(entry); step != update::FileListSection::Step::End;
           step = section.Next(entry)) {
        lines.push_back(section.Line());
      }
    }
  }
  platform::RemoveFile(scratchPath);
  if (lines != expected) {
    problem = "the page part changes what the launcher reads (does it hold a "
              "\"[FILE_LIST_BEGIN]\" line or a NUL byte?)";
    return false;
  }
  return true;
}

int RunPublish(const std::vector<std::string>& args) {
  // Signing is an add-on of its own: its options are taken out before the others are read.
  SigningOptions signing;
  std::vector<std::string> unsignedArgs;
  if (const int status = TakeSigningOptions(args, unsignedArgs, signing)) return status;
  PublishOptions options;
  if (!ParseOptions(unsignedArgs, options)) return kUsageError;

  std::string basePath;
  if (!UrlPathOf(options.baseUrl, basePath)) {
    std::fprintf(stderr, "merovel-release publish: %s: not an http or https URL without query\n",
                 options.baseUrl.c_str());
    return kUsageError;
  }
  std::string baseUrl = options.baseUrl;
  while (baseUrl.back() == '/') baseUrl.pop_back();

  std::string page = kDefaultPage;
  if (!options.pageFile.empty() && !ReadPage(options.pageFile, page)) return 1;
  if (page.empty()) {
    std::fprintf(stderr, "merovel-release publish: %s: the page is empty\n",
                 options.pageFile.c_str());
    return 1;
  }

  std::vector<ReleaseFile> files;
  std::string error;
  if (!ListReleaseFiles(options.root, files, error)) {
    std::fprintf(stderr, "merovel-release publish: %s\n", error.c_str());
    return 1;
  }

  for (const std::string& wanted : options.zipFiles) {
    const bool listed = std::any_of(files.begin(), files.end(), [&](const ReleaseFile& file) {
      return file.slashPath == wanted;
    });
    if (!listed) {
      std::fprintf(stderr, "merovel-release publish: %s: --zip-file names no file of %s\n",
                   wanted.c_str(), options.root.c_str());
      return kRefusedInput;
    }
  }

  // Files directly in data/: a package must never unpack over one of them (PackageEntryName).
  std::vector<std::string> dataNames;
  for (const ReleaseFile& file : files) {
    if (fs::path(file.slashPath).parent_path() == "data") {
      dataNames.push_back(fs::path(file.slashPath).filename().string());
    }
  }

  const fs::path site = options.out;
  const fs::path filesFolder = site / fs::path(basePath).relative_path();
  std::string manifest = page;
  if (manifest.back() != '\n' && manifest.back() != '\r') manifest += "\r\n";
  manifest += "[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n";
  digest::Md5Digest md5;
  std::vector<std::string> lines;
  int failures = 0;
  for (const ReleaseFile& file : files) {
    std::string expected;
    if (md5.FileMd5Hex(file.absolute, expected) != 0) {
      std::fprintf(stderr, "merovel-release publish: %s: cannot read it\n", file.absolute.c_str());
      ++failures;
      continue;
    }
    // A URL that reads as an archive is unpacked by the launcher, so such a file always goes
    // out packaged, whatever --zip says.
    const std::string plainUrl = baseUrl + "/" + EncodeUrlPath(file.slashPath);
    const bool packaged = options.zip || update::IsZipUrl(plainUrl) ||
                          std::find(options.zipFiles.begin(), options.zipFiles.end(),
                                    file.slashPath) != options.zipFiles.end();
    const std::string url = packaged ? plainUrl + ".zip" : plainUrl;
    std::string line, problem;
    if (!ComposeEntryLine({expected, file.localPath, url}, line, problem)) {
      std::fprintf(stderr, "merovel-release publish: %s: %s\n", file.absolute.c_str(),
                   problem.c_str());
      ++failures;
      continue;
    }
    const fs::path served = filesFolder / (file.slashPath + (packaged ? ".zip" : ""));
    std::error_code fsError;
    fs::create_directories(served.parent_path(), fsError);
    bool written = false;
    if (packaged) {
      written = WriteZipPackage(
          file.absolute,
          PackageEntryName(fs::path(file.slashPath).filename().string(), dataNames),
          served.string(), error);
      if (!written) std::fprintf(stderr, "merovel-release publish: %s\n", error.c_str());
    } else {
      written = platform::CopyFileReplace(file.absolute, served.string());
      if (!written) {
        std::fprintf(stderr, "merovel-release publish: %s: cannot be written\n",
                     served.c_str());
      }
    }
    if (!written) {
      ++failures;
      continue;
    }
    manifest += line + "\r\n";
    lines.push_back(line);
  }
  manifest += "[FILE_LIST_END]\r\n";
  if (failures > 0) {
    std::fprintf(stderr, "merovel-release publish: %d file(s) failed; manifest not written\n",
                 failures);
    return 1;
  }

  std::error_code fsError;
  fs::create_directories(site / "qtpd", fsError);
  const fs::path manifestPath = site / "qtpd" / "main.asp";
  if (signing.sign && !SignManifest(manifest, signing, manifestPath.string())) return 1;
  std::string problem;
  if (!ReadsBackAsWritten(manifest, lines, manifestPath.string() + ".check", problem)) {
    std::fprintf(stderr, "merovel-release publish: %s: %s\n",
                 options.pageFile.empty() ? manifestPath.c_str() : options.pageFile.c_str(),
                 problem.c_str());
    return 1;
  }
  // Written last and whole, so a launcher never sees a manifest naming files not yet there.
  if (fsError || !platform::WriteFileReplace(manifestPath.string(), manifest)) {
    std::fprintf(stderr, "merovel-release publish: %s: cannot be written\n",
                 manifestPath.c_str());
    return 1;
  }
  std::printf("%s: %zu file(s)\n", manifestPath.c_str(), files.size());
  return 0;
}

const CommandRegistration kPublish({
    "publish",
    "--root DIR --base-url URL --out SITE [--zip | --zip-file PATH...] [--page FILE]\n"
    "      [--sign-key KEYFILE [--release N]]",
    "write a release of DIR into SITE: the manifest at SITE/qtpd/main.asp, the files under\n"
    "      URL's path, each as a one-entry zip with --zip (or those named by --zip-file);\n"
    "      with --sign-key the manifest is signed, as release N or one more than the one replaced",
    RunPublish,
});

}  // namespace
}  // namespace release_tool
