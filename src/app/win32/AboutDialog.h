// The About box: modal over the launcher window, titled "关于 Merovel", with the icon, the
// version line, a notice and the default button; Escape closes it.
#pragma once

#include <windows.h>

namespace app {

class AboutDialog {
 public:
  // Runs the box modally; the owner stays disabled until it closes. Window's thread.
  int DoModal(HWND owner);

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace app
