#include "app/win32/LauncherDialog.h"

#include <commctrl.h>

#include <system_error>

#include "app/ApplicationName.h"
#include "app/LauncherLayout.h"
#include "app/win32/AboutDialog.h"
#include "app/win32/DpiLayout.h"
#include "app/win32/Resource.h"
#include "app/win32/WindowDpi.h"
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
  // DoModal has joined the worker; one still running here would end the process.
  if (workerThread_.joinable()) workerThread_.join();
  if (splash_ != nullptr) ::DeleteObject(splash_);
  if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
  if (labelFont_ != nullptr) ::DeleteObject(labelFont_);
}

int LauncherDialog::DoModal() {
  // A Unicode dialog, so that its controls are Unicode too: every text reaches them in UTF-16.
  const auto result =
      ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LAUNCHER_DIALOG), nullptr,
                        &LauncherDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  // The window is gone: the worker's calls on the view now return at once, so the join waits
  // only for the worker's own work (see the header).
  if (workerThread_.joinable()) workerThread_.join();
  return static_cast<int>(result);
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
    case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(self->icon_);
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI, or its scaling changed: the system suggests where
      // the window goes; its size is the layout's at the new DPI.
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      const POINT at{suggested->left, suggested->top};
      self->LayOut(HIWORD(wParam), &at);
      ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case kShowProgramMessage:
      // Owned by the window, titled with the application's name, with the exclamation icon.
      ::MessageBoxW(dialog, platform::WideFromUtf8(reinterpret_cast<const char*>(lParam)).c_str(),
                    platform::WideFromUtf8(ApplicationName()).c_str(), MB_OK | MB_ICONEXCLAMATION);
      return TRUE;
    default: return FALSE;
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
  splash_ = static_cast<HBITMAP>(::LoadImageW(instance, MAKEINTRESOURCEW(IDB_SPLASH), IMAGE_BITMAP,
                                              0, 0, LR_CREATEDIBSECTION));

  KeepDialogLayoutOnDpiChange(window_);
  LayOut(WindowDpi(window_), nullptr);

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
  try {
    workerThread_ = StartWorker(worker_, view_, *view_, *view_);
  } catch (const std::system_error&) {
    // Not reported: the window stays until the user ends it through the window layer.
  }
}

void LauncherDialog::LayOut(unsigned dpi, const POINT* placeAt) {
  const WindowLayout layout = LayoutForDpi(dpi);
  // No border and no title bar: the outer size is the client size.
  const UINT flags = SWP_FRAMECHANGED | (placeAt == nullptr ? SWP_NOMOVE : 0);
  ::SetWindowPos(window_, HWND_TOP, placeAt != nullptr ? placeAt->x : 0,
                 placeAt != nullptr ? placeAt->y : 0, layout.clientWidth, layout.clientHeight,
                 flags);
  // The controls follow the client area the window layer gave, should it differ from the one
  // asked for: the bar and the label keep their distances from the bottom and the sides.
  RECT client{};
  ::GetClientRect(window_, &client);
  const int dx = (client.right - client.left) - layout.clientWidth;
  const int dy = (client.bottom - client.top) - layout.clientHeight;
  const HWND label = ::GetDlgItem(window_, IDC_STATUS_LABEL);
  const HWND bar = ::GetDlgItem(window_, IDC_PROGRESS_BAR);
  MoveControl(bar, {layout.progressBar.x, layout.progressBar.y + dy, layout.progressBar.width + dx,
                    layout.progressBar.height});
  MoveControl(label, {layout.statusLabel.x, layout.statusLabel.y + dy,
                      layout.statusLabel.width + dx, layout.statusLabel.height});

  // The label's font: the dialog's face and character set at the layout's height.
  LOGFONTW face{};
  const auto dialogFont = reinterpret_cast<HFONT>(::SendMessageW(window_, WM_GETFONT, 0, 0));
  if (dialogFont != nullptr && ::GetObjectW(dialogFont, sizeof face, &face) == sizeof face) {
    face.lfHeight = layout.fontHeight;
    face.lfWidth = 0;
    const HFONT font = ::CreateFontIndirectW(&face);
    if (font != nullptr) {
      ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      if (labelFont_ != nullptr) ::DeleteObject(labelFont_);
      labelFont_ = font;
    }
  }
  ::InvalidateRect(window_, nullptr, TRUE);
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
  // The picture is 400 x 300: copied as it is at 96 DPI, stretched smoothly at any other.
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width == kClientWidth && height == kClientHeight) {
    ::BitBlt(dc, 0, 0, kClientWidth, kClientHeight, memory, 0, 0, SRCCOPY);
  } else {
    ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    ::StretchBlt(dc, 0, 0, width, height, memory, 0, 0, kClientWidth, kClientHeight, SRCCOPY);
  }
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
