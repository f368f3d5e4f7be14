#include "update/WholeDownload.h"

#include <optional>
#include <string>

namespace update {

namespace {

// Nothing at `path` (only ever the kept-download name) could be made: no candidate.
std::optional<Candidate> Into(const SourceContext& context, const KeptBytes& kept,
                              const std::string& path) {
  EntryDownload download(context, kept, path, std::nullopt);
  if (!download.Opened() && path != context.slot.download) return std::nullopt;
  const net::TransferResult downloaded = download.Run();
  if (!downloaded.Ok()) return download.Failed(downloaded);
  return download.Whole();
}

}  // namespace

Candidate WholeDownload(const SourceContext& context, const KeptBytes& kept, bool keepNothing) {
  if (!keepNothing) {
    if (std::optional<Candidate> candidate = Into(context, kept, kept.partial.DataPath())) {
      return std::move(*candidate);
    }
  }
  return *Into(context, kept, context.slot.download);
}

}  // namespace update
