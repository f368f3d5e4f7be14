#include "app/win32/LauncherDialog.h"

#include <commctrl.h>

#include "app/ApplicationName.h"
#include "app/LauncherLayout.h"
#include "app/win32/AboutDialog.h"
#include "app/win32/Resource.h"
#include "platform/win32/WideText.h"
#include "res/Texts.h"

namespace app {

namespace {

void MoveControl(HWND control, const ControlRect& rect) {
  ::MoveWindow(control, rect.x, rect.y, rect.width, rect.height, TRUE);
}

}  // namespace

LauncherDialog::LauncherDialog(WorkerProc worker) : worker_(worker) {}

LauncherDialog::~LauncherDialog() {
  if (splash_ != nullptr) ::DeleteObject(splash_);
  if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
}

int LauncherDialog::DoModal() {
  // A Unicode dialog, so that its controls are Unicode too: every text reaches them in UTF-16.
  return static_cast<int>(::DialogBoxParamW(::GetModuleHandleW(nullptr),
                                            MAKEINTRESOURCEW(IDD_LAUNCHER_DIALOG), nullptr,
                                            &LauncherDialog::DialogProc,
                                            reinterpret_cast<LPARAM>(this)));
}

INT_PTR CALLBACK LauncherDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<LauncherDialog*>(lParam);
    ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    self->window_ = dialog;
    self->OnInitDialog();
    return TRUE;
  }
  auto* self = reinterpret_cast<LauncherDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  if (self == nullptr) return FALSE;
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0u) == kAboutCommand) {
        self->OnSysCommand(wParam);
        return TRUE;
      }
      return FALSE;  // the platform's own handling
    case WM_COMMAND:
      // The dialog manager turns Escape into IDCANCEL and Enter into IDOK; the window has no
      // buttons, so these come only from the keys, and neither ends it.
      return LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL;
    case WM_CLOSE:
      // The worker's close request, or the window layer's own close: the modal run ends.
      ::EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_ERASEBKGND:
      self->PaintBackground(reinterpret_cast<HDC>(wParam));
      ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_PAINT:
      if (!::IsIconic(dialog)) return FALSE;
      self->PaintIcon();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(self->icon_);
    case kShowProgramMessage:
      // Owned by the window, titled with the application's name, with the exclamation icon.
      ::MessageBoxW(dialog,
                    platform::WideFromUtf8(reinterpret_cast<const char*>(lParam)).c_str(),
                    platform::WideFromUtf8(ApplicationName()).c_str(), MB_OK | MB_ICONEXCLAMATION);
      return TRUE;
    default:
      return FALSE;
  }
}

void LauncherDialog::OnInitDialog() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const HWND label = ::GetDlgItem(window_, IDC_STATUS_LABEL);
  const HWND bar = ::GetDlgItem(window_, IDC_PROGRESS_BAR);

  // The About item at the end of the system menu; without a menu or text, no item.
  const HMENU systemMenu = ::GetSystemMenu(window_, FALSE);
  if (systemMenu != nullptr && texts::kAboutMenuItem[0] != '\0') {
    ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(systemMenu, MF_STRING, kAboutCommand,
                  platform::WideFromUtf8(texts::kAboutMenuItem).c_str());
  }

  icon_ = ::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
  smallIcon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                               IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(smallIcon_ != nullptr ? smallIcon_ : icon_));
  splash_ = static_cast<HBITMAP>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(IDB_SPLASH), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));

  // No border and no title bar: the outer size is the client size.
  ::SetWindowPos(window_, HWND_TOP, 0, 0, kClientWidth, kClientHeight,
                 SWP_NOMOVE | SWP_FRAMECHANGED);
  RECT client{};
  ::GetClientRect(window_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  MoveControl(bar, ProgressBarRect(width, height));
  MoveControl(label, StatusLabelRect(width, height));

  ::SetWindowTextW(window_, platform::WideFromUtf8(texts::kWindowTitle).c_str());

  // Centred in the work area, at its final size.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT outer{};
  ::GetWindowRect(window_, &outer);
  const int x = work.left + ((work.right - work.left) - (outer.right - outer.left)) / 2;
  const int y = work.top + ((work.bottom - work.top) - (outer.bottom - outer.top)) / 2;
  ::SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

  view_ = std::make_shared<Win32StatusView>(window_, label, bar);
  // The worker shares the status view, whose handles simply name no window once it is gone.
  StartDetachedWorker(worker_, view_, *view_, *view_);
}

void LauncherDialog::OnSysCommand(WPARAM /*id*/) {
  AboutDialog about;
  about.DoModal(window_);
}

void LauncherDialog::PaintBackground(HDC dc) {
  RECT client{};
  ::GetClientRect(window_, &client);
  ::FillRect(dc, &client, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  if (splash_ == nullptr) return;
  const HDC memory = ::CreateCompatibleDC(dc);
  const HGDIOBJ old = ::SelectObject(memory, splash_);
  ::BitBlt(dc, 0, 0, kClientWidth, kClientHeight, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
}

void LauncherDialog::PaintIcon() {
  PAINTSTRUCT paint{};
  const HDC dc = ::BeginPaint(window_, &paint);
  ::SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = ::GetSystemMetrics(SM_CXICON);
  const int iconHeight = ::GetSystemMetrics(SM_CYICON);
  RECT client{};
  ::GetClientRect(window_, &client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  ::DrawIcon(dc, x, y, icon_);
  ::EndPaint(window_, &paint);
}

}  // namespace app
