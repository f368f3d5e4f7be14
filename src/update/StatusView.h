// The ports the core calls to show its work: the status view (the status label, the progress
// bar and the close request) and the missing-program message. The startup sequence and the
// update pass call them; the shells in src/app implement them (a GTK or Win32 window, or the
// console when no display can be opened); tests use a recording form. Interfaces only: nothing
// here knows a window library or a control's identifier.
//
// Every operation is called on the startup worker and is synchronous: it returns only once the
// window's side has carried it out, so updates take effect in call order. Once the window is
// gone every operation returns at once and IsControlAlive gives false; nothing blocks.
#pragma once

#include <cstdint>
#include <string>

namespace update {

// The two controls whose life a caller may ask about; each shell maps them to its own.
enum class StatusControl {
  Label,
  ProgressBar,
};

class StatusView {
 public:
  virtual ~StatusView() = default;

  // The label's whole text becomes `text` (8-bit, system code page).
  virtual void SetStatusText(const std::string& text) = 0;
  // The bar's range becomes 0..total; the position is not changed.
  virtual void SetProgressRange(std::int32_t total) = 0;
  // The bar's position; outside the range it shows as the nearest bound.
  virtual void SetProgressPos(std::int32_t pos) = 0;
  // The bar shows activity without claiming any fraction: each call moves an activity mark one
  // step. For a download whose size nobody announced. SetProgressRange or SetProgressPos ends it.
  virtual void PulseProgress() = 0;
  // True while the control exists. Never waits for the window's thread.
  virtual bool IsControlAlive(StatusControl control) const = 0;
  // Asks the window to close and returns once the window has handled it.
  virtual void RequestClose() = 0;
};

// The one message the launcher shows of its own, beside the status view: a modal warning that
// the worker waits on (the console form prints it and does not wait).
class ProgramMessage {
 public:
  virtual ~ProgramMessage() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace update
