// merovel-release check: what a launcher installed in a folder would do with a manifest, entry
// by entry, without the network.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "CommandTable.h"
#include "InputFile.h"
#include "ManifestSigning.h"
#include "OptionParser.h"
#include "Outcome.h"
#include "digest/Md5Digest.h"
#include "manifest/FileListEntry.h"
#include "manifest/FileListSection.h"
#include "manifest/ManifestIndexLine.h"
#include "manifest/ManifestResponse.h"
#include "manifest/TextFileReader.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"
#include "update/FileListDecisions.h"

namespace release_tool {
namespace {

// Prints the release index and expiry lines of `text`, when it has them:
//   index<TAB>SHA256<TAB>SIZE<TAB>URL   or   index<TAB>unusable<TAB>CAUSE
//   expires<TAB>TIME<TAB>valid|expired   or   expires<TAB>unusable<TAB>CAUSE
void ReportOptionalLines(const std::string& text) {
  update::IndexReference reference;
  const update::OptionalLine index = update::ParseIndexReference(text, reference);
  // An absent line prints nothing; a result that is neither Ok nor Absent is reported as unusable
  // with its cause.
  if (index == update::OptionalLine::Ok) {
    std::printf("index\t%s\t%llu\t%s\n", reference.sha256.c_str(),
                static_cast<unsigned long long>(reference.size), reference.url.c_str());
  } else if (index != update::OptionalLine::Absent) {
    std::printf("index\tunusable\t%s\n", update::DescribeOptionalLine(index, update::kIndexTag));
  }
  std::int64_t expiry = 0;
  const update::OptionalLine expires = update::ParseExpiry(text, expiry);
  if (expires == update::OptionalLine::Ok) {
    // The clock is read once, so the verdict printed below rests on a single moment.
    const std::int64_t now = platform::UtcSeconds();
    // The line's own text between "<!-- merovel-expires: " and " -->".
    const std::string line = update::ExpiryLine(expiry);
    // The colon stands at 20 in that line, so the time starts at 22, past the colon and the blank;
    // its length is the place of " -->" less 22.
    const std::size_t start = line.find(": ") + 2;
    // The moment of expiry itself counts as expired: with an expiry of 1000, 999 is valid and 1000
    // is not.
    std::printf("expires\t%s\t%s\n", line.substr(start, line.find(" -->") - start).c_str(),
                now >= expiry ? "expired" : "valid");
  } else if (expires != update::OptionalLine::Absent) {
    std::printf("expires\tunusable\t%s\n",
                update::DescribeOptionalLine(expires, update::kExpiryTag));
  }
}

// The digest text of the manifest as the launcher stores it, byte for byte.
std::string TextDigest(const std::string& text) {
  digest::Md5Digest md5;
  digest::Md5Context context;
  md5.Init(context);
  // The length is passed on as 32 bits, so a longer text must go in pieces: 2.5 GiB goes as 1, 1
  // and 0.5 GiB, with the same digest as in one run. An empty text skips the loop and gives the
  // digest of no bytes.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, text.size() - at);
    md5.Update(context, reinterpret_cast<const unsigned char*>(text.data() + at),
               static_cast<std::uint32_t>(length));
  }
  std::string digest;
  md5.FinalHex(context, digest);
  return digest;
}

// Skip leaves the switch for the shared return, which also answers for a value outside the
// enumeration. With no default case, a compiler can warn when an enumerator is added and not
// handled.
const char* ActionName(update::EntryDecision::Action action) {
  switch (action) {
    case update::EntryDecision::Action::Current: return "current";
    case update::EntryDecision::Action::Update: return "update";
    case update::EntryDecision::Action::Skip: break;
  }
  return "skip";
}

constexpr char kName[] = "merovel-release check";

// Each step returns on failure, so entry lines appear only for a manifest that passed them all.
// The index and expiry lines come earlier and may already be printed when the file list turns out
// to be missing.
Outcome RunCheck(const std::vector<std::string>& allArgs) {
  // --key is taken first: it is checked as a key where it is read.
  std::vector<std::string> keys, args;
  if (Outcome taken = TakeKeyOptions(allArgs, args, keys); !taken.Ok()) return taken;
  std::string root;
  bool reportIndex = false;
  std::vector<std::string> positional;
  OptionParser parser;
  parser.Value("--root", &root);
  parser.Flag("--index", &reportIndex);
  if (Outcome parsed = parser.Parse(args, &positional); !parsed.Ok()) return parsed;
  // An empty --root counts as missing. The `root.back()` further down relies on this test.
  if (root.empty() || positional.size() != 1) return {kUsageError, {}};
  const std::string& manifestPath = positional[0];
  // A folder that cannot be read fails like a manifest that cannot: the same status as publish.
  if (!platform::IsDirectory(root)) {
    return Fail(kFailed, root + ": not a folder");
  }

  std::string text, error;
  if (const InputStatus read = ReadRegularFile(manifestPath, LinkRule::Follow, text, error);
      read != InputStatus::Ok) {
    return Fail(ExitStatusOf(read), error + "; cannot read it");
  }
  // Judged on the whole text as read, before the reader takes it apart into lines.
  if (!update::IsAcceptedResponse(text)) {
    return Fail(kRefusedInput, manifestPath +
                                   ": a launcher would refuse it (\"[HTML_END]\" missing or with "
                                   "nothing before it); it would change nothing");
  }
  // Without --key nothing is said of a signature and the check goes on. With it, a failing outcome
  // ends the command before any entry is decided.
  if (!keys.empty()) {
    if (Outcome signature = ReportSignature(manifestPath, text, keys); !signature.Ok()) {
      return signature;
    }
  }
  // Asked for, so that scripts reading the entries' lines see them alone as before.
  if (reportIndex) ReportOptionalLines(text);
  // Must come before LoadText, which is given `text` by move; after that its content can no longer
  // be relied on. The digest goes to DecideFileList along with the entries.
  const std::string manifestDigest = TextDigest(text);
  update::TextFileReader reader;
  reader.LoadText(std::move(text));
  update::FileListSection section(reader);
  // Brings the section to the start of the list, from where DecideFileList reads on. An accepted
  // response can still lack this line, so it is a refusal of its own.
  if (!section.FindBegin()) {
    return Fail(kRefusedInput, manifestPath + ": no \"[FILE_LIST_BEGIN]\" line");
  }

  // Ends the folder with a separator without doubling one: "/srv/game" becomes "/srv/game/", and
  // "/srv/game/" stays as it is.
  const std::string folder = root.back() == '/' ? root : root + "/";
  // The first callback prints a decision as a tab-separated line on standard output. The second is
  // for lines that are no entry: it asks the section for its line number and last split, so it
  // must run while the section still stands at that line.
  update::DecideFileList(
      section, manifestDigest, folder,
      [](const update::EntryDecision& decision) {
        std::printf("%s\t%s\n", ActionName(decision.action), decision.localPath.c_str());
      },
      [&] {
        Note(kName, manifestPath + ":" + std::to_string(section.LineNumber()) +
                        ": not an entry: " + update::DescribeEntrySplit(section.LastSplit()));
      });
  // The status says that the check ran, not that the folder is current: entries to update and
  // lines that are no entry still end in success.
  return Done();
}

// Nothing here calls RunCheck directly; this object hands it over together with the command's
// name, arguments and help text. The fields go by position, so their order matters.
const CommandRegistration kCheck({
    "check",
    "--root DIR MANIFEST [--key KEY...] [--index]",
    "what a launcher installed in DIR would do with MANIFEST: current, update or skip per entry;\n"
    "      with --key, first whether its signature is good under KEY and its release number",
    "A MANIFEST the launcher would refuse, or one whose signature is bad, is refused (exit\n"
    "status 2).\n"
    "With --index, the manifest's release index line is reported before the entries as\n"
    "'index SHA256 SIZE URL' (or 'index unusable CAUSE'), its expiry line as\n"
    "'expires TIME valid|expired', tab-separated.\n",
    RunCheck,
});

}  // namespace
}  // namespace release_tool
