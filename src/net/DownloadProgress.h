// What a download shows on the status view: the bar and the byte counts on the label.
//
// With a usable Content-Length the bar's range is the length and the label gives received,
// total and percentage. Without one nobody knows the total: the label gives the bytes received
// alone and the bar pulses, so that neither claims a fraction it cannot know. Either way the
// bar starts every download empty, never beside the previous file's full bar.
//
// Each bar operation is made only when `progressBar` is given and alive just before; each label
// text only after the bar's operation, when `statusLabel` is given and alive just before.
// Called on the startup worker, like the view's operations.
#pragma once

#include <cstdint>

#include "platform/StatusView.h"

namespace net {

// The first display of a download. `contentLength` as QueryContentLength gives it; 0 or less
// means there is none.
void ShowDownloadStart(platform::StatusView* statusLabel, platform::StatusView* progressBar,
                       std::int32_t contentLength);

// The display after a chunk, with `done` bytes received in all.
void ShowDownloadStep(platform::StatusView* statusLabel, platform::StatusView* progressBar,
                      std::uint32_t done, std::int32_t contentLength);

}  // namespace net
