// What a download shows on the status view: the bar and the byte counts on the label.
//
// With a usable Content-Length the bar's range is the length and the label gives received,
// total and percentage. Without one nobody knows the total: the label gives the bytes received
// alone and the bar pulses, so that neither claims a fraction it cannot know. Either way the
// bar starts every download empty, never beside the previous file's full bar.
//
// Each bar operation is made only when `view` is given and its bar is alive just before; each
// label text only after the bar's operation, when the label is alive just before.
// Called on the thread that owns the view's calls.
#pragma once

#include <cstdint>

#include "net/DownloadProgress.h"
#include "update/StatusView.h"

namespace update {

// The first display of a download. 0 or less for `contentLength` means there is none.
void ShowDownloadStart(StatusView* view, std::int32_t contentLength);

// The display after a chunk, with `done` bytes received in all.
void ShowDownloadStep(StatusView* view, std::uint32_t done, std::int32_t contentLength);

// A download's progress straight onto a status view (which may be null).
class ProgressOnView final : public net::DownloadProgress {
 public:
  explicit ProgressOnView(StatusView* view) : view_(view) {}
  void Start(std::int32_t contentLength) override { ShowDownloadStart(view_, contentLength); }
  net::ProgressAnswer Step(std::uint32_t done, std::int32_t contentLength) override {
    ShowDownloadStep(view_, done, contentLength);
    return net::ProgressAnswer::carryOn;
  }

 private:
  StatusView* view_;
};

}  // namespace update
