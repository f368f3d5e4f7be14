// The launcher window's layout at the DPI of the monitor it is shown on. The numbers of
// LauncherLayout.h are pixels at 96 DPI (100 %); at any other DPI each is scaled alike and
// rounded to the nearest pixel, so the window keeps its proportions and its label the room for
// its text at 125 %, 150 % or 200 %, and stays 400 x 300 at 96 DPI exactly.
//
// Pure functions of their arguments: no window is asked here (see WindowDpi).
#pragma once

#include "app/LauncherLayout.h"

namespace app {

// The DPI at which the layout's pixels are meant: 100 %.
inline constexpr unsigned kBaseDpi = 96;

// `pixels` at 96 DPI, at `dpi`: pixels * dpi / 96, rounded half away from zero.
constexpr int ScaleForDpi(int pixels, unsigned dpi) {
  const long long scaled = static_cast<long long>(pixels) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + kBaseDpi / 2) / kBaseDpi
                                      : -((-scaled + kBaseDpi / 2) / kBaseDpi));
}

struct WindowLayout {
  int clientWidth;
  int clientHeight;
  ControlRect statusLabel;
  ControlRect progressBar;
  // The label's font height in pixels, as LOGFONT's lfHeight takes it (negative: the height of
  // the characters, not of the cell): 9 points, 12 pixels at 96 DPI.
  int fontHeight;
};

// The whole window at `dpi`; a DPI of 0 (a system that could not say) counts as 96.
WindowLayout LayoutForDpi(unsigned dpi);

}  // namespace app
