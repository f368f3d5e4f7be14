// The patch source: a release index's patch for the file the target holds now, fetched and
// applied under the slot's temporaries. Its applying half takes files only, so that anything
// holding an old file and a patch (a check of a published release as well as the launcher)
// gets the same answer from the same code.
//
// Threads: any thread; calls on separate threads share nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Result.h"
#include "update/EntrySource.h"

namespace update {

// What a patch must make: the new file's size and digest texts.
struct PatchedTerms {
  std::uint64_t size = 0;
  std::string md5;
  std::string sha256;
};

// A patch applied, or why it gave no file. The candidate names the new file and its digests.
struct PatchedFile : platform::StepResult {
  Candidate candidate;
};

// Applies the patch in `patchFile` to `oldFile` into `newFile` (whatever stood there goes
// first) and holds the result to `wanted`. On any failure nothing is left at `newFile`.
PatchedFile ApplyPatchFor(const std::string& oldFile, const std::string& patchFile,
                          const std::string& newFile, const PatchedTerms& wanted,
                          std::uint64_t freeSpaceReserve);

// Fetches `patch` (no larger than the index states, and held to its size and SHA-256) into the
// slot's download name and applies it to `oldFile` into the slot's unpacked name: the
// candidate, or none with both temporaries removed and the cause in the step's note.
SourceStep FromPatch(const SourceContext& context, const IndexPatch& patch,
                     const std::string& oldFile);

}  // namespace update
