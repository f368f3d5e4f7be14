// The temporaries of one download slot: what is downloaded, and what is unpacked or patched
// from it. Every layer that makes, clears or reserves them (the entry's sources, the walk that
// keeps entries off them, the pass that clears them at its start and end) takes their names
// from here, so that a further temporary is one more name in one place.
//
// Pure data; any thread may use its own.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace update {

struct SlotFiles {
  // The names of slot `slot` (InstallationNames.h): slot 0 has the names a single download
  // always had.
  explicit SlotFiles(std::size_t slot);

  std::string download;  // data\data_tmp*.dat: a body as the server sends it
  std::string unpacked;  // data\data_unz*.dat: the file taken out of an archive or patched

  std::array<const std::string*, 2> All() const { return {&download, &unpacked}; }
  // Removes both.
  void Remove() const;
};

// Removes the temporaries of download slot `slot`.
void RemoveSlotFiles(std::size_t slot);

}  // namespace update
