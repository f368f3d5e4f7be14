// The whole download source, the last an entry's job tries: the file from its first byte. It
// goes under the target's kept-download name, so that a start killed part-way leaves its bytes
// for the next; under the slot's temporary, which keeps nothing, when nothing can be made there
// or when `keepNothing` says so already.
//
// Threads: the worker of the entry's job.
#pragma once

#include "update/EntryDownload.h"
#include "update/EntrySource.h"

namespace update {

// Always a candidate: a failed transfer is one too, and ends the entry's sources.
Candidate WholeDownload(const SourceContext& context, const KeptBytes& kept, bool keepNothing);

}  // namespace update
