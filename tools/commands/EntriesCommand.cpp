// merovel-release entries MANIFEST: the file list exactly as the launcher reads it from a
// stored manifest, so a publisher sees a skipped or misread line before any user does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "CommandTable.h"
#include "InputFile.h"
#include "Outcome.h"
#include "manifest/EntryRules.h"
#include "manifest/FileListSection.h"
#include "manifest/ManifestResponse.h"
#include "manifest/TextFileReader.h"

namespace release_tool {
namespace {

// Why the launcher would refuse `content` as its manifest response.
const char* RefusalCause(const std::string& content) {
  if (content.empty()) return "it is empty";
  if (content.find(update::kHtmlEndMarker) == std::string::npos) return "it holds no [HTML_END]";
  return "it begins with [HTML_END]; at least one byte must stand before it";
}

Outcome RunEntries(const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) return {kUsageError, {}};
  const std::string& path = args[0];

  // The acceptance rule looks at the whole response as the launcher received it, which is
  // what the file holds byte for byte.
  std::string content, error;
  if (const InputStatus read = ReadRegularFile(path, LinkRule::Follow, content, error);
      read != InputStatus::Ok) {
    return Fail(ExitStatusOf(read), error);
  }
  if (!update::IsAcceptedResponse(content)) {
    return Fail(kRefusedInput,
                path + ": the launcher would refuse this manifest: " + RefusalCause(content));
  }

  update::TextFileReader reader;
  reader.LoadText(std::move(content));
  update::FileListSection section(reader);
  if (!section.FindBegin()) {
    return Fail(kRefusedInput, path +
                                   ": no file-list section: no line begins with "
                                   "[FILE_LIST_BEGIN] (before any NUL byte)");
  }

  update::FileListEntry entry;
  std::string out;
  for (;;) {
    const auto step = section.Next(entry);
    if (step == update::FileListSection::Step::End) break;
    if (step == update::FileListSection::Step::Skipped) {
      std::fprintf(stderr, "%s:%zu: skipped: %s\n", path.c_str(), section.LineNumber(),
                   update::DescribeEntrySplit(section.LastSplit()));
      continue;
    }
    // Named as the launcher installs it; a path that is not GBK text it skips.
    std::string name;
    if (!update::LocalFileName(entry.LocalPath, name)) {
      std::fprintf(stderr, "%s:%zu: %s: not a name in code page 936 (GBK); the launcher skips it\n",
                   path.c_str(), section.LineNumber(), name.c_str());
    }
    out = entry.ExpectedDigest + '\t' + name + '\t' + entry.Url + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  if (!section.EndLineSeen()) {
    std::fprintf(stderr,
                 "%s: note: no [FILE_LIST_END] line; the list runs to the end of the file\n",
                 path.c_str());
  }
  if (std::fflush(stdout) != 0) {
    return Fail(kFailed, std::string("standard output: ") + std::strerror(errno));
  }
  return Done();
}

const CommandRegistration kRegistration({
    "entries",
    "MANIFEST",
    "list the file-list entries of a stored manifest as the launcher reads them",
    "Each entry is one line: digest, local path and address, separated by tabs; skipped\n"
    "lines are named on standard error with their line number. Local paths are shown as the\n"
    "launcher names the files (decoded from GBK to UTF-8); one that is no GBK text is\n"
    "shown with its bytes as \\xNN and named on standard error.\n",
    RunEntries,
});

}  // namespace
}  // namespace release_tool
