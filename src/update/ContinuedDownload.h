// The continued download source: the bytes a download broken off at an earlier start kept for
// this URL and these digests, with the rest asked for from where they end. A server that will
// not give the rest, or a continued file that does not come out as the entry's (the resource
// changed under a validator that did not show it, or the kept bytes were damaged), sends the
// job on to the whole download, with the kept bytes gone.
//
// Threads: the worker of the entry's job.
#pragma once

#include "platform/HttpClient.h"
#include "update/EntryDownload.h"
#include "update/EntrySource.h"

namespace update {

SourceStep ContinuedDownload(const SourceContext& context, const KeptBytes& kept,
                             const platform::RequestBounds::Range& range);

}  // namespace update
