/*
 * Keeps the bar's two uses apart while turning calls into window messages. `pulsing_` tells which
 * range the control holds now and `range_` remembers the caller's, so on a switch the range goes
 * out before the position that is meant for it.
 */
#include "app/win32/Win32StatusView.h"

#include <commctrl.h>

#include "platform/win32/WideText.h"

namespace app {

void Win32StatusView::SetStatusText(const std::string& text) {
  // A Unicode control: the UTF-8 text is shown as it is whatever the system's code page.
  const std::wstring wide = platform::WideFromUtf8(text);
  ::SendMessageW(label_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void Win32StatusView::SetProgressRange(std::int32_t total) {
  range_ = total;
  pulsing_ = false;
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(total));
}

void Win32StatusView::SetProgressPos(std::int32_t pos) {
  if (pulsing_) {
    pulsing_ = false;
    ::SendMessageW(bar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(range_));
  }
  ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void Win32StatusView::PulseProgress() {
  if (!pulsing_) {
    pulsing_ = true;
    pulseStep_ = 0;
    ::SendMessageW(bar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(kPulseSteps));
  }
  // The counter runs through 40 values and the position folds back after 20: step 20 shows 20,
  // step 21 shows 19, step 39 shows 1, and the next wraps to 0.
  pulseStep_ = (pulseStep_ + 1) % (2 * kPulseSteps);
  const std::int32_t pos = pulseStep_ <= kPulseSteps ? pulseStep_ : 2 * kPulseSteps - pulseStep_;
  ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void Win32StatusView::RequestClose() { ::SendMessageW(window_, WM_CLOSE, 0, 0); }

// The bare pointer is enough: `text` stays alive until the send returns.
void Win32StatusView::ShowMessage(const std::string& text) {
  ::SendMessageW(window_, kShowProgramMessage, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool Win32StatusView::IsControlAlive(update::StatusControl control) const {
  return ::IsWindow(control == update::StatusControl::Label ? label_ : bar_) != FALSE;
}

}  // namespace app
