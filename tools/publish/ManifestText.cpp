/*
 * Builds the manifest's text and tries it out with the launcher's own reading classes. ReadPage
 * supplies the page, CheckReadsBack tests it with placeholder digests, and ComposeManifest makes
 * the real text once the digests and addresses are final. The last two share ManifestText, so the
 * layout tested is the layout written, apart from the optional lines put in afterwards.
 */
#include "publish/ManifestText.h"

#include "InputFile.h"
#include "manifest/FileListEntry.h"
#include "manifest/FileListSection.h"
#include "manifest/ManifestResponse.h"
#include "manifest/TextFileReader.h"
#include "platform/Clock.h"

namespace release_tool::publish {

namespace {

constexpr char kDefaultPage[] =
    "<html><head><title>Merovel</title></head>\r\n"
    "<body>Merovel update</body></html>\r\n";

// Empty when the launcher reads `manifest` and finds exactly the entry lines `expected`, else
// why not. A page part that hides the marker or holds a section of its own shows up here.
std::string ReadBackProblem(const std::string& manifest, const std::vector<std::string>& expected) {
  if (!update::IsAcceptedResponse(manifest)) {
    return "the launcher would refuse the manifest (no byte before \"[HTML_END]\")";
  }
  update::TextFileReader reader;
  reader.LoadText(manifest);
  std::vector<std::string> lines;
  update::FileListSection section(reader);
  update::FileListEntry entry;
  // With no section found `lines` stays empty, which is a problem unless `expected` is empty too.
  if (section.FindBegin()) {
    for (auto step = section.Next(entry); step != update::FileListSection::Step::End;
         step = section.Next(entry)) {
      lines.push_back(section.Line());
    }
  }
  // Whole lines are compared, in order, so a lost, extra or moved entry counts as well as a
  // changed one.
  if (lines != expected) {
    return "the page part changes what the launcher reads (does it hold a "
           "\"[FILE_LIST_BEGIN]\" line or a NUL byte?)";
  }
  return {};
}

// Needs a page that is not empty, since back() is called on it; ReadPage refuses an empty one. A
// page ending in "</html>" gets a line break first, so that "[HTML_END]" starts a line of its own.
std::string ManifestText(const std::string& page, const std::vector<std::string>& lines) {
  std::string manifest = page;
  if (manifest.back() != '\n' && manifest.back() != '\r') manifest += "\r\n";
  manifest += "[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n";
  for (const auto& line : lines) manifest += line + "\r\n";
  manifest += "[FILE_LIST_END]\r\n";
  return manifest;
}

// Puts `lines` into `manifest` just before the line that holds "[HTML_END]": the end of the
// page part, where the signature line goes after them.
void InsertBeforeHtmlEnd(std::string& manifest, const std::string& lines) {
  // For "A\r\n[HTML_END]" the marker is at 3 and the line break before it ends at 2, so the
  // insertion is at 3. With no break before the marker, the lines go to the very start.
  const std::size_t marker = manifest.find(update::kHtmlEndMarker);
  const std::size_t lineStart = manifest.find_last_of("\r\n", marker);
  manifest.insert(lineStart == std::string::npos ? 0 : lineStart + 1, lines);
}

}  // namespace

Outcome ReadPage(const PublishOptions& options, std::string& page) {
  page = kDefaultPage;
  if (!options.pageFile.empty()) {
    std::string error;
    // The user may name the page through a link, unlike a release file, which DigestFile opens
    // with LinkRule::Refuse.
    const InputStatus read = ReadRegularFile(options.pageFile, LinkRule::Follow, page, error);
    if (read != InputStatus::Ok) return Fail(ExitStatusOf(read), error + "; cannot read the page");
  }
  if (page.empty()) return Fail(kRefusedInput, options.pageFile + ": the page is empty");
  // The optional signed lines are this tool's to write: a second one in the page would make
  // launchers take neither.
  for (const update::OptionalSignedLine& line : update::OptionalSignedLines()) {
    // Searched for anywhere in the page, not only at the start of a line.
    const std::string_view tag = line.form.tag;
    if (page.find(tag) != std::string::npos) {
      return Fail(kRefusedInput, options.pageFile + ": the page holds \"" + std::string(tag) +
                                     "\", which only the lines publish writes may hold");
    }
  }
  return Done();
}

Outcome CheckReadsBack(const PublishOptions& options, const std::string& page,
                       const std::vector<PlannedFile>& planned) {
  // The placeholder is as long as a real digest, so these lines have the shape of the final ones
  // while the digests are still unknown.
  std::vector<std::string> lines;
  for (const auto& plan : planned) {
    lines.push_back(kPlaceholderDigest + " " + plan.manifestPath + " " + plan.url);
  }
  const std::string problem = ReadBackProblem(ManifestText(page, lines), lines);
  if (problem.empty()) return Done();
  return Fail(kRefusedInput,
              (options.pageFile.empty() ? std::string("the default page") : options.pageFile) +
                  ": " + problem);
}

std::string ComposeManifest(const PublishOptions& options, const std::string& page,
                            const std::vector<PlannedFile>& planned,
                            const update::IndexReference& index) {
  std::vector<std::string> lines;
  for (const auto& plan : planned) {
    // Here `digest` is the MD5 of the content, while `url` holds the MD5 of the served bytes; for
    // a packaged file the two differ. Both must be final, so the files are served first.
    lines.push_back(plan.digest + " " + plan.manifestPath + " " + plan.url);
  }
  std::string manifest = ManifestText(page, lines);
  std::string optionalLines = update::IndexReferenceLine(index);
  // 0 days means no expiry line. The product is taken in 64 bits: the longest term, 36500 days, is
  // 3153600000 seconds, more than a signed 32-bit number holds.
  if (options.expiresDays > 0) {
    optionalLines += update::ExpiryLine(platform::UtcSeconds() +
                                        static_cast<std::int64_t>(options.expiresDays) * 86400);
  }
  InsertBeforeHtmlEnd(manifest, optionalLines);
  return manifest;
}

}  // namespace release_tool::publish
