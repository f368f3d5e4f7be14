/*
 * Runs the About box from its dialog template and fills in the texts when the box initialises; no
 * state is kept between runs.
 */
#include "app/win32/AboutDialog.h"

#include "app/win32/Resource.h"
#include "platform/win32/WideText.h"
#include "res/Texts.h"

namespace app {

int AboutDialog::DoModal(HWND owner) {
  // The result is the identifier handed to EndDialog, IDOK or IDCANCEL; 0 or -1 means the box
  // never opened.
  return static_cast<int>(::DialogBoxParamW(::GetModuleHandleW(nullptr),
                                            MAKEINTRESOURCEW(IDD_ABOUTBOX), owner,
                                            &AboutDialog::DialogProc, 0));
}

INT_PTR CALLBACK AboutDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                         LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      // The texts are UTF-8: shown in UTF-16, so no code page of the system garbles them.
      ::SetWindowTextW(dialog, platform::WideFromUtf8(texts::kAboutTitle).c_str());
      ::SetDlgItemTextW(dialog, IDC_ABOUT_VERSION,
                        platform::WideFromUtf8(texts::kAboutVersion).c_str());
      ::SetDlgItemTextW(dialog, IDC_ABOUT_NOTICE,
                        platform::WideFromUtf8(texts::kAboutNotice).c_str());
      ::SetDlgItemTextW(dialog, IDOK, platform::WideFromUtf8(texts::kAboutOk).c_str());
      // TRUE lets the dialog manager set the initial focus itself.
      return TRUE;
    case WM_COMMAND:
      // Escape arrives as IDCANCEL even without a button of that identifier, so both must end the
      // box.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace app
