// What the system says of a window's DPI, on every Windows the launcher runs on: the calls of
// Windows 10 and later are looked up at run time, and older systems give their one DPI.
#pragma once

#include <windows.h>

namespace app {

// The DPI of the monitor `window` is on, as the system scales it for a per-monitor aware
// process (GetDpiForWindow, Windows 10 1607 and later); before that, the system's DPI
// (GetDeviceCaps LOGPIXELSY). 96 when neither can say.
unsigned WindowDpi(HWND window);

// Asks the dialog manager not to rescale the dialog `dialog` itself when its DPI changes
// (SetDialogDpiChangeBehavior, Windows 10 1703 and later): the window lays itself out on
// WM_DPICHANGED, and the two would fight. Nothing to do on older systems.
void KeepDialogLayoutOnDpiChange(HWND dialog);

}  // namespace app
