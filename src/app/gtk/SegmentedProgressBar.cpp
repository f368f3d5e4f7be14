#include "app/gtk/SegmentedProgressBar.h"

#include <algorithm>

namespace app {

namespace {

// The classic look: a one-pixel dark border, a light field, and blocks two thirds as wide as
// the field is high with a two-pixel gap, one pixel in from the border.
constexpr double kBorder[] = {0.25, 0.25, 0.25};
constexpr double kField[] = {0.97, 0.97, 0.97};
constexpr double kBlock[] = {0.13, 0.33, 0.67};
constexpr int kBlockGap = 2;
constexpr int kInset = 1;
// The activity mark covers a fifth of the bar and moves a twentieth of it per pulse.
constexpr int kPulseMarkDivisor = 5;
constexpr int kPulseStepDivisor = 20;

std::int32_t Clamp(std::int32_t pos, std::int32_t lower, std::int32_t upper) {
  if (upper <= lower) return lower;
  return std::clamp(pos, lower, upper);
}

}  // namespace

int ProgressFillWidth(std::int32_t lower, std::int32_t upper, std::int32_t pos, int width) {
  if (upper <= lower || width <= 0) return 0;
  const std::int64_t span = std::int64_t{upper} - lower;
  const std::int64_t done = std::int64_t{Clamp(pos, lower, upper)} - lower;
  return static_cast<int>(done * width / span);
}

PulseSpan PulseMarkSpan(std::uint32_t step, int width) {
  if (width <= 0) return {};
  const int length = std::max(1, width / kPulseMarkDivisor);
  const int stride = std::max(1, width / kPulseStepDivisor);
  // The mark's right edge runs from the left end to the right end, then comes round again.
  const std::int64_t travel = std::int64_t{width} + length;
  const std::int64_t right = (std::int64_t{step} * stride) % travel;
  const int first = static_cast<int>(std::max<std::int64_t>(0, right - length));
  const int last = static_cast<int>(std::min<std::int64_t>(width, right));
  return {first, last - first};
}

GtkWidget* SegmentedProgressBar::Create() {
  widget_ = gtk_drawing_area_new();
  gtk_widget_set_has_window(widget_, FALSE);
  g_signal_connect(widget_, "draw", G_CALLBACK(&SegmentedProgressBar::OnDraw), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(&SegmentedProgressBar::OnDestroy), this);
  return widget_;
}

void SegmentedProgressBar::SetRange(std::int32_t total) {
  lower_ = 0;
  upper_ = total;
  pos_ = Clamp(pos_, lower_, upper_);
  pulsing_ = false;
  Redraw();
}

void SegmentedProgressBar::SetPos(std::int32_t pos) {
  pos_ = Clamp(pos, lower_, upper_);
  pulsing_ = false;
  Redraw();
}

void SegmentedProgressBar::Pulse() {
  pulseStep_ = pulsing_ ? pulseStep_ + 1 : 1;
  pulsing_ = true;
  Redraw();
}

void SegmentedProgressBar::Redraw() {
  if (widget_ != nullptr) gtk_widget_queue_draw(widget_);
}

gboolean SegmentedProgressBar::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  const auto& bar = *static_cast<SegmentedProgressBar*>(self);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (width < 2 || height < 2) return TRUE;

  cairo_set_source_rgb(cr, kBorder[0], kBorder[1], kBorder[2]);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, kField[0], kField[1], kField[2]);
  cairo_rectangle(cr, 1, 1, width - 2, height - 2);
  cairo_fill(cr);

  const int left = 1 + kInset;
  const int top = 1 + kInset;
  const int innerWidth = width - 2 * left;
  const int innerHeight = height - 2 * top;
  if (innerWidth <= 0 || innerHeight <= 0) return TRUE;
  const int blockWidth = std::max(1, (height - 2) * 2 / 3);
  int first = 0;
  int filled = ProgressFillWidth(bar.lower_, bar.upper_, bar.pos_, innerWidth);
  int end = innerWidth;
  if (bar.pulsing_) {
    // Only the activity mark, cut at its own ends: no block claims a share of the whole.
    const PulseSpan span = PulseMarkSpan(bar.pulseStep_, innerWidth);
    first = span.first;
    filled = end = span.first + span.length;
  }

  // Whole blocks up to the filled width, the last one cut at the bar's end, never beyond it.
  cairo_set_source_rgb(cr, kBlock[0], kBlock[1], kBlock[2]);
  for (int x = first; x < filled; x += blockWidth + kBlockGap) {
    cairo_rectangle(cr, left + x, top, std::min(blockWidth, end - x), innerHeight);
  }
  cairo_fill(cr);
  return TRUE;
}

void SegmentedProgressBar::OnDestroy(GtkWidget* /*widget*/, gpointer self) {
  static_cast<SegmentedProgressBar*>(self)->widget_ = nullptr;
}

}  // namespace app
