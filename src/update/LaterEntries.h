// Which entries of a file list a later entry overrides. Two entries for one file leave it as
// the later one says; acting on the earlier one too would fetch and replace it at every start
// only for the later one to put it back. So an entry followed by another for its file
// (SameFileKey: on Windows another letter case or trailing dots count as the same name) is
// skipped. An entry the path rules skip names no file and overrides none.
//
// Held as one bit an entry; the scan keeps a hash of each entry's key, and the keys themselves
// only for the entries whose hash another shares, so a list of any length costs little memory.
//
// Used on the startup worker only, like the section it reads.
#pragma once

#include <cstddef>
#include <vector>

#include "manifest/FileListSection.h"

namespace update {

class LaterEntries {
 public:
  // Reads the entries of `section` from where it stands to its end, then puts it back there.
  explicit LaterEntries(FileListSection& section);

  // True when the entry `ordinal` (counting the entries Next gives from that place, from 0)
  // is followed by another for the same file.
  bool Overridden(std::size_t ordinal) const {
    return ordinal < overridden_.size() && overridden_[ordinal];
  }

 private:
  std::vector<bool> overridden_;
};

}  // namespace update
