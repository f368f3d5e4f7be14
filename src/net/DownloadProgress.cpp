#include "net/DownloadProgress.h"

#include <cstdio>
#include <string>

#include "res/Texts.h"

namespace net {

namespace {

bool Alive(app::StatusView* view, app::StatusControl control) {
  return view != nullptr && view->IsControlAlive(control);
}

template <typename... Args>
std::string FormatText(const char* format, Args... args) {
  char text[128];
  const int length = std::snprintf(text, sizeof text, format, args...);
  return std::string(text, length < 0 ? 0 : static_cast<std::size_t>(length));
}

}  // namespace

void ShowDownloadStart(app::StatusView* view, std::int32_t contentLength) {
  if (!Alive(view, app::StatusControl::ProgressBar)) return;
  if (contentLength > 0) view->SetProgressRange(contentLength);
  // The range alone keeps the position, which the previous download left at its end.
  view->SetProgressPos(0);
  if (!Alive(view, app::StatusControl::Label)) return;
  view->SetStatusText(contentLength > 0 ? FormatText(texts::kProgressStart, contentLength)
                                               : FormatText(texts::kProgressBytes, 0u));
}

void ShowDownloadStep(app::StatusView* view, std::uint32_t done,
                      std::int32_t contentLength) {
  if (!Alive(view, app::StatusControl::ProgressBar)) return;
  if (contentLength <= 0) {
    view->PulseProgress();
    if (!Alive(view, app::StatusControl::Label)) return;
    view->SetStatusText(FormatText(texts::kProgressBytes, done));
    return;
  }
  view->SetProgressPos(static_cast<std::int32_t>(done));
  if (!Alive(view, app::StatusControl::Label)) return;
  // A body longer than announced runs past 100, and past 32 bits for a large one; the label
  // shows the low 32 bits, as a 32-bit %d would.
  const std::uint64_t percent =
      std::uint64_t{done} * 100 / static_cast<std::uint64_t>(contentLength);
  view->SetStatusText(FormatText(texts::kProgressStep, static_cast<std::int32_t>(done),
                                        contentLength,
                                        static_cast<std::int32_t>(percent & 0xFFFFFFFFu)));
}

}  // namespace net
