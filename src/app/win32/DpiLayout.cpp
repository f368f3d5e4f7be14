#include "app/win32/DpiLayout.h"

namespace app {

namespace {

// The label's font: 9 points, which is 12 pixels at 96 DPI.
constexpr int kFontPixelsAtBaseDpi = 12;

}  // namespace

WindowLayout LayoutForDpi(unsigned dpi) {
  if (dpi == 0) dpi = kBaseDpi;
  // Each distance of the layout scaled on its own, then placed as LauncherLayout places them,
  // so that the margins stay equal on both sides whatever the rounding.
  const int width = ScaleForDpi(kClientWidth, dpi);
  const int height = ScaleForDpi(kClientHeight, dpi);
  const ControlRect bar = ProgressBarRect(kClientWidth, kClientHeight);
  const ControlRect label = StatusLabelRect(kClientWidth, kClientHeight);
  const int margin = ScaleForDpi(label.x, dpi);  // the same on either side, for both controls
  return WindowLayout{
      .clientWidth = width,
      .clientHeight = height,
      .statusLabel = {margin, height - ScaleForDpi(kClientHeight - label.y, dpi),
                      width - 2 * margin, ScaleForDpi(label.height, dpi)},
      .progressBar = {margin, height - ScaleForDpi(kClientHeight - bar.y, dpi), width - 2 * margin,
                      ScaleForDpi(bar.height, dpi)},
      .fontHeight = -ScaleForDpi(kFontPixelsAtBaseDpi, dpi),
  };
}

}  // namespace app
