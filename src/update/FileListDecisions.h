// The decisions a launcher's pass takes for a whole file list, taken without the network:
// what `merovel-release check` reports. Every target is read, as on a full verification, and
// an entry to update is taken as installed with the digest it lists, so that a later entry
// reaching the same target is judged by it, as the pass judges it by what it has staged. The
// stored manifest is taken as holding the manifest decided, which the pass stores before it
// walks the list.
//
// Threads: any one thread.
#pragma once

#include <functional>
#include <string>

#include "manifest/FileListSection.h"
#include "update/EntryDecision.h"

namespace update {

// Decides every entry of `section` (positioned after its begin marker) to its end for the
// installation at `programFolder` (ending with a separator); `manifestDigest` is the digest
// text of the manifest that holds the section. `decided` hears each entry's decision in list
// order, and `notAnEntry` each line that gives no entry, while the section still stands at it
// (LineNumber, LastSplit).
void DecideFileList(FileListSection& section, const std::string& manifestDigest,
                    const std::string& programFolder,
                    const std::function<void(const EntryDecision&)>& decided,
                    const std::function<void()>& notAnEntry = {});

}  // namespace update
