// The release index a manifest names, fetched for the pass and checked against the manifest's
// line for it: taken only whole, of the stated size and SHA-256, in form, and of the
// manifest's own release. A launcher with keys reads the line only of a manifest whose
// signature verified, which binds it.
//
// The index is fetched only when a file must be downloaded: a start that finds every file
// current asks the server for the manifest alone, and holds no index in memory.
//
// Threads: the startup worker only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "manifest/ManifestIndexLine.h"
#include "manifest/ReleaseIndex.h"
#include "net/DownloadProgress.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"

namespace update {

class UsableIndex {
 public:
  // Named: the line is in form, the index not fetched yet.
  enum class State { Absent, Named, Used, Unusable };

  UsableIndex() = default;
  // Moved only: the look-up points into the index's entries.
  UsableIndex(UsableIndex&&) = default;
  UsableIndex& operator=(UsableIndex&&) = default;
  UsableIndex(const UsableIndex&) = delete;
  UsableIndex& operator=(const UsableIndex&) = delete;

  State state() const { return state_; }
  // Why the index is not used, in the log's words; empty when it is.
  const std::string& why() const { return why_; }
  const ReleaseIndex& index() const { return index_; }

  // The index's line for a manifest entry: the same path bytes and the same MD5. Null when it
  // lists none.
  const IndexEntry* Find(std::string_view path, std::string_view md5) const;

  // Reads the index line of `manifest`: Absent, Named, or Unusable when the line is not in
  // form.
  static UsableIndex Named(std::string_view manifest);
  // The index the manifest's line names; empty unless that line was in form.
  const IndexReference& reference() const { return reference_; }

  // A Named index: fetches it with `transfer`, whose client writes to `record`, and makes it
  // Used or Unusable. Any other: nothing. The fetch is a download like a file's, held to the
  // transfer's minimum rate, its watch and the time its stated size takes at that rate; no
  // more than the stated size is read, and that is held in memory. Its progress goes to
  // `progress` when given.
  void Load(net::HttpTransfer& transfer, const net::TransferRecord& record,
            net::DownloadProgress* progress = nullptr);

 private:
  State state_ = State::Absent;
  IndexReference reference_;
  // The manifest's release, when it is signed; the index must be of the same.
  std::optional<std::uint64_t> release_;
  std::string why_;
  ReleaseIndex index_;
  std::unordered_map<std::string, const IndexEntry*> byPathAndMd5_;
};

}  // namespace update
