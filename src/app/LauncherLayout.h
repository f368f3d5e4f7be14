// What every form of the launcher window shares: its size, where the status label and the
// progress bar lie, the control identifiers and the About command.
#pragma once

namespace app {

// The window has no border and no title bar, so its client area is the whole 400 x 300.
inline constexpr int kClientWidth = 400;
inline constexpr int kClientHeight = 300;

// Control identifiers, as the status view numbers them.
inline constexpr int kStatusLabelId = 1000;
inline constexpr int kProgressBarId = 1001;

// The About item's system command; any identifier 0x10 to 0x1F opens the About box.
inline constexpr unsigned kAboutCommand = 0x10;

struct ControlRect {
  int x, y, width, height;
};

// The controls follow the client rectangle: 5 pixels in from either side, the bar 17 pixels
// above the bottom edge and the label 36 above it.
constexpr ControlRect ProgressBarRect(int clientWidth, int clientHeight) {
  return {5, clientHeight - 17, (clientWidth - 5) - 5, 12};
}
constexpr ControlRect StatusLabelRect(int clientWidth, int clientHeight) {
  return {5, clientHeight - 36, (clientWidth - 5) - 5, 14};
}

}  // namespace app
