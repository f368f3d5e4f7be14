/*
 * Calls newer user32 functions through pointers found by name, since importing them directly would
 * keep the program from starting where they are missing. Each pointer sits in a function-local
 * static, so the first call settles it, null included.
 */
#include "app/win32/WindowDpi.h"

namespace app {

namespace {

// A function of user32 that older systems lack, looked up once; null when absent.
template <typename Function>
Function User32Function(const char* name) {
  // This takes no reference on the module, so there is nothing to free.
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

}  // namespace

unsigned WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    // Zero means the handle names no valid window; the device context is asked instead.
    if (dpi != 0) return dpi;
  }
  const HDC dc = ::GetDC(window);
  if (dc == nullptr) return 96;
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

void KeepDialogLayoutOnDpiChange(HWND dialog) {
  // DIALOG_DPI_CHANGE_BEHAVIORS: DDC_DISABLE_ALL.
  constexpr int kDisableAll = 0x0001;
  using SetBehaviorFunction = BOOL(WINAPI*)(HWND, int, int);
  static const auto setBehavior = User32Function<SetBehaviorFunction>("SetDialogDpiChangeBehavior");
  if (setBehavior != nullptr) setBehavior(dialog, kDisableAll, kDisableAll);
}

}  // namespace app
