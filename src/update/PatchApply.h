// Applying a release's binary patch: one zstd frame made with the old file as its prefix, which
// gives the new file whole. The old file is mapped read-only and the new one is made at its
// final size and mapped for writing, so the frame decodes in one call straight from the one
// mapping into the other: the heap holds only the decoder's own state (94 KiB with libzstd
// 1.5), however large the files, where a decoder writing to a stream would need a window as
// large as the file. The patch itself is mapped too.
//
// Threads: any thread; calls on separate threads share nothing.
#pragma once

#include <cstdint>
#include <string>

namespace update {

// Whether this launcher was built with a patch decoder at all; without one, every patch is
// passed over and files are downloaded whole.
bool PatchesSupported();

struct AppliedPatch {
  bool ok = false;
  std::string reason;  // why not, when not ok
  std::string md5;     // the new file's digest texts, taken from its mapping as written
  std::string sha256;
};

// Applies the patch in `patchFile` to `oldFile`, writing the result to `newFile` (created or
// emptied; removed again on every failure). The frame must name `size` as its content size
// and decode to exactly that many bytes; `freeSpaceReserve` is kept free beside a file of that
// size, as for any download of known size. Another process may change the files while the
// patch applies: the old file cut short (or the new one, or the patch) fails the patch with a
// reason, never ends the process, and the old file's bytes changed make a new file whose
// digests are not the ones the caller expects.
AppliedPatch ApplyPatch(const std::string& oldFile, const std::string& patchFile,
                        const std::string& newFile, std::uint64_t size,
                        std::uint64_t freeSpaceReserve);

// Tests only: `hook` (none when null) runs on the applying thread once the old file is mapped
// and before a byte of it is read, where another process may act on it.
void SetOldFileMappedHookForTests(void (*hook)(const std::string& oldFile));

}  // namespace update
