// The release index a manifest names, fetched for the pass and checked against the manifest's
// line for it: taken only whole, of the stated size and SHA-256, in form, and of the
// manifest's own release. A launcher with keys calls it only for a manifest whose signature
// verified, which binds that line.
//
// Threads: the startup worker only.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "update/ReleaseIndex.h"

namespace update {

class UsableIndex {
 public:
  enum class State { Absent, Used, Unusable };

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

  // Reads the index line of `manifest` and, when there is one, fetches the index it names
  // with `transfer`, whose client writes to `record`: at most the stated size, held in memory.
  static UsableIndex Fetch(net::HttpTransfer& transfer, const net::TransferRecord& record,
                           std::string_view manifest);

 private:
  State state_ = State::Absent;
  std::string why_;
  ReleaseIndex index_;
  std::unordered_map<std::string, const IndexEntry*> byPathAndMd5_;
};

}  // namespace update
