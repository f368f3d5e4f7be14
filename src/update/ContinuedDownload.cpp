#include "update/ContinuedDownload.h"

#include <string>

#include "platform/FileSystem.h"

namespace update {

SourceStep ContinuedDownload(const SourceContext& context, const KeptBytes& kept,
                             const platform::RequestBounds::Range& range) {
  const std::string from = std::to_string(range.from);
  SourceStep step;
  EntryDownload download(context, kept, kept.partial.DataPath(), range);
  if (!download.Opened()) {
    // Something that is no file of ours stands at the name: the download goes where nothing
    // is kept.
    step.keepNothing = true;
    return step;
  }
  const net::TransferResult downloaded = download.Run();
  // A continuation the server would not give: the kept bytes are of no use.
  if (downloaded.kind == net::TransferRangeFailed) {
    kept.partial.Discard();
    return step;
  }
  if (!downloaded.Ok()) {
    step.candidate = download.Failed(downloaded);
    return step;
  }
  Candidate candidate = download.Whole();
  if (download.Continued() && Differs(context.terms, candidate)) {
    kept.partial.Discard();
    platform::RemoveFile(context.slot.unpacked);
    step.note =
        "the download continued from byte " + from + " did not give the file: fetched whole";
    return step;
  }
  step.note = download.Continued()
                  ? "continued from byte " + from + " of a download broken off"
                  : "the server sent the whole file rather than the rest from byte " + from;
  step.candidate = std::move(candidate);
  return step;
}

}  // namespace update
