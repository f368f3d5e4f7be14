// The status view of the Windows launcher window: each operation is one synchronous message
// to the control or the window, sent from the worker, which waits until the window's thread
// has handled it; so updates take effect in call order, also while the About box's nested
// loop runs. Once the window is gone its handles name no window: every message then returns
// at once without effect, and IsControlAlive gives false.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "update/StatusView.h"

namespace app {

// The window's message that shows the missing-program message box on its own thread; lParam
// points at the text. Returns once the box has been dismissed.
inline constexpr UINT kShowProgramMessage = WM_APP + 1;

class Win32StatusView final : public update::StatusView, public update::ProgramMessage {
 public:
  Win32StatusView(HWND window, HWND label, HWND bar) : window_(window), label_(label), bar_(bar) {}

  // Worker thread, never the window's own.
  void SetStatusText(const std::string& text) override;
  void SetProgressRange(std::int32_t total) override;
  void SetProgressPos(std::int32_t pos) override;
  // The classic bar (comctl32 5, no visual styles) has no marquee: the activity is shown as the
  // bar filling and emptying again in kPulseSteps steps each way, on a range of its own, so no
  // position of it stands for a share of the download. The caller's range comes back with its
  // next SetProgressRange or SetProgressPos.
  void PulseProgress() override;
  void RequestClose() override;
  void ShowMessage(const std::string& text) override;
  // Any thread; never waits for the window's thread.
  bool IsControlAlive(update::StatusControl control) const override;

 private:
  const HWND window_;
  const HWND label_;
  const HWND bar_;
  // Worker thread only, as every call that changes the bar.
  static constexpr std::int32_t kPulseSteps = 20;
  std::int32_t range_ = 100;  // the control's own default until the caller sets one
  bool pulsing_ = false;
  std::int32_t pulseStep_ = 0;
};

}  // namespace app
