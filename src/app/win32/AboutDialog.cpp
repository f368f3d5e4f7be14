#include "app/win32/AboutDialog.h"

#include "app/win32/Resource.h"
#include "res/Texts.h"

namespace app {

int AboutDialog::DoModal(HWND owner) {
  return static_cast<int>(::DialogBoxParamA(::GetModuleHandleA(nullptr),
                                            MAKEINTRESOURCEA(IDD_ABOUTBOX), owner,
                                            &AboutDialog::DialogProc, 0));
}

INT_PTR CALLBACK AboutDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                         LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowTextA(dialog, texts::kAboutTitle);
      ::SetDlgItemTextA(dialog, IDC_ABOUT_VERSION, texts::kAboutVersion);
      ::SetDlgItemTextA(dialog, IDC_ABOUT_NOTICE, texts::kAboutNotice);
      ::SetDlgItemTextA(dialog, IDOK, texts::kAboutOk);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace app
