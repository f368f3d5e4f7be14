// merovel-release check: what a launcher installed in a folder would do with a manifest, entry
// by entry, without the network.
#include <cstdio>
#include <utility>

#include "CommandTable.h"
#include "InputFile.h"
#include "ManifestSigning.h"
#include "OptionParser.h"
#include "digest/Md5Digest.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/ManifestResponse.h"
#include "update/TextFileReader.h"

namespace release_tool {
namespace {

const char* ActionName(update::EntryDecision::Action action) {
  switch (action) {
    case update::EntryDecision::Action::Current:
      return "current";
    case update::EntryDecision::Action::Update:
      return "update";
    case update::EntryDecision::Action::Skip:
      break;
  }
  return "skip";
}

int RunCheck(const std::vector<std::string>& allArgs) {
  // --key is taken first: it is checked as a key where it is read.
  std::vector<std::string> keys, args;
  if (!TakeKeyOptions(allArgs, args, keys)) return kUsageError;
  std::string root;
  std::vector<std::string> positional;
  OptionParser parser("merovel-release check");
  parser.Value("--root", &root);
  if (!parser.Parse(args, &positional) || root.empty() || positional.size() != 1) {
    return kUsageError;
  }
  const std::string& manifestPath = positional[0];
  // A folder that cannot be read fails like a manifest that cannot: the same status as publish.
  if (!platform::IsDirectory(root)) {
    std::fprintf(stderr, "merovel-release check: %s: not a folder\n", root.c_str());
    return kFailed;
  }

  std::string text, error;
  if (const InputStatus read = ReadRegularFile(manifestPath, LinkRule::Follow, text, error);
      read != InputStatus::Ok) {
    std::fprintf(stderr, "merovel-release check: %s; cannot read it\n", error.c_str());
    return ExitStatusOf(read);
  }
  if (!update::IsAcceptedResponse(text)) {
    std::fprintf(stderr,
                 "merovel-release check: %s: a launcher would refuse it (\"[HTML_END]\" missing "
                 "or with nothing before it); it would change nothing\n",
                 manifestPath.c_str());
    return kRefusedInput;
  }
  if (!keys.empty() && !ReportSignature(manifestPath, text, keys)) return kRefusedInput;
  update::TextFileReader reader;
  reader.LoadText(std::move(text));
  update::FileListSection section(reader);
  if (!section.FindBegin()) {
    std::fprintf(stderr, "merovel-release check: %s: no \"[FILE_LIST_BEGIN]\" line\n",
                 manifestPath.c_str());
    return kRefusedInput;
  }

  digest::Md5Digest md5;
  update::FileListEntry entry;
  const std::string folder = root.back() == '/' ? root : root + "/";
  for (auto step = section.Next(entry); step != update::FileListSection::Step::End;
       step = section.Next(entry)) {
    if (step == update::FileListSection::Step::Skipped) {
      std::fprintf(stderr, "merovel-release check: %s:%zu: not an entry: %s\n",
                   manifestPath.c_str(), section.LineNumber(),
                   update::DescribeEntrySplit(section.LastSplit()));
      continue;
    }
    const update::EntryDecision decision = update::DecideEntry(entry, folder, md5);
    std::printf("%s\t%s\n", ActionName(decision.action), decision.localPath.c_str());
  }
  return 0;
}

const CommandRegistration kCheck({
    "check",
    "--root DIR MANIFEST [--key KEY...]",
    "what a launcher installed in DIR would do with MANIFEST: current, update or skip per entry;\n"
    "      with --key, first whether its signature is good under KEY and its release number",
    "A MANIFEST the launcher would refuse, or one whose signature is bad, is refused (exit\n"
    "status 2).\n",
    RunCheck,
});

}  // namespace
}  // namespace release_tool
