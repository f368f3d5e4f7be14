/*
 * Draws a download's start and steps as calls on a status view, keeping no state: the content
 * length, passed in each time, picks the measured or the pulsing form.
 */
#include "update/ProgressView.h"

#include "update/StatusTexts.h"

namespace update {

namespace {

// The null test comes first, so callers may pass no view at all.
bool Alive(StatusView* view, StatusControl control) {
  return view != nullptr && view->IsControlAlive(control);
}

}  // namespace

void ShowDownloadStart(StatusView* view, std::int32_t contentLength) {
  if (!Alive(view, StatusControl::ProgressBar)) return;
  if (contentLength > 0) view->SetProgressRange(contentLength);
  // The range alone keeps the position, which the previous download left at its end.
  view->SetProgressPos(0);
  if (!Alive(view, StatusControl::Label)) return;
  view->SetStatusText(contentLength > 0 ? ProgressStartText(contentLength) : ProgressBytesText(0));
}

void ShowDownloadStep(StatusView* view, std::uint32_t done, std::int32_t contentLength) {
  if (!Alive(view, StatusControl::ProgressBar)) return;
  if (contentLength <= 0) {
    view->PulseProgress();
    if (!Alive(view, StatusControl::Label)) return;
    view->SetStatusText(ProgressBytesText(done));
    return;
  }
  // Fits the signed position while done stays within contentLength, itself at most 2147483647.
  view->SetProgressPos(static_cast<std::int32_t>(done));
  if (!Alive(view, StatusControl::Label)) return;
  view->SetStatusText(ProgressStepText(done, contentLength));
}

}  // namespace update
