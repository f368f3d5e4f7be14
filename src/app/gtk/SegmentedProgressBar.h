// The progress bar (control 1001): a horizontal bar with a thin border, filled in blocks rather
// than smoothly. Its range is a pair of signed 32-bit integers, 0 to 100 until set, position 0.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace app {

// How many of `width` pixels a bar with range lower..upper fills at `pos`. A position outside
// the range counts as the nearest bound, so the result is always 0..width; an empty or
// inverted range (upper <= lower) fills nothing. No overflow for any 32-bit arguments.
int ProgressFillWidth(std::int32_t lower, std::int32_t upper, std::int32_t pos, int width);

// Where the activity mark of a bar in pulse mode stands after `step` pulses: the pixels
// [first, first + length) of `width`. The mark is a fifth of the bar wide (at least one pixel),
// enters at the left, runs to the right end and starts again, so it never claims how much is
// done. Always within 0..width.
struct PulseSpan {
  int first = 0;
  int length = 0;
};
PulseSpan PulseMarkSpan(std::uint32_t step, int width);

class SegmentedProgressBar {
 public:
  SegmentedProgressBar() = default;
  SegmentedProgressBar(const SegmentedProgressBar&) = delete;
  SegmentedProgressBar& operator=(const SegmentedProgressBar&) = delete;

  // Makes the bar's widget. The widget belongs to the container it is put into; this object
  // must outlive it. Window's thread, like everything here.
  GtkWidget* Create();

  // The range becomes 0..total. The position is kept, brought into the new range.
  void SetRange(std::int32_t total);
  // The position, brought into the range: above it shows a full bar, below it an empty one.
  void SetPos(std::int32_t pos);
  // Pulse mode: the bar shows a moving activity mark instead of a fraction; each call moves it
  // one step. SetRange or SetPos ends pulse mode.
  void Pulse();

 private:
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void OnDestroy(GtkWidget* widget, gpointer self);
  void Redraw();

  GtkWidget* widget_ = nullptr;  // null before Create and once the window is destroyed
  std::int32_t lower_ = 0;
  std::int32_t upper_ = 100;
  std::int32_t pos_ = 0;
  bool pulsing_ = false;
  std::uint32_t pulseStep_ = 0;  // pulses since pulse mode began
};

}  // namespace app
