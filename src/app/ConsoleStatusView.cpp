#include "app/ConsoleStatusView.h"

namespace app {

namespace {
constexpr int kBarWidth = 30;
}

ConsoleStatusView::ConsoleStatusView(std::FILE* out, bool terminal)
    : out_(out), terminal_(terminal) {}

void ConsoleStatusView::SetStatusText(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (terminal_ && progressJustSet_) {
    // The byte counts that follow each bar update share the bar's line.
    std::fprintf(out_, "\r\033[K%s %s", DrawBar().c_str(), text.c_str());
    barLineOpen_ = true;
  } else {
    EndBarLine();
    std::fprintf(out_, "%s\n", text.c_str());
  }
  progressJustSet_ = false;
  std::fflush(out_);
}

void ConsoleStatusView::SetProgressRange(std::int32_t total) {
  std::lock_guard lock(mutex_);
  total_ = total;
  pulsing_ = false;
  progressJustSet_ = true;
}

void ConsoleStatusView::SetProgressPos(std::int32_t pos) {
  std::lock_guard lock(mutex_);
  pos_ = pos;
  pulsing_ = false;
  progressJustSet_ = true;
}

void ConsoleStatusView::PulseProgress() {
  std::lock_guard lock(mutex_);
  pulseStep_ = pulsing_ ? pulseStep_ + 1 : 1;
  pulsing_ = true;
  progressJustSet_ = true;
}

bool ConsoleStatusView::IsControlAlive(platform::StatusControl /*control*/) const {
  return true;
}

void ConsoleStatusView::RequestClose() {
  std::lock_guard lock(mutex_);
  EndBarLine();
  std::fflush(out_);
  closeRequested_ = true;
  closed_.notify_all();
}

void ConsoleStatusView::ShowMessage(const std::string& text) {
  std::lock_guard lock(mutex_);
  EndBarLine();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void ConsoleStatusView::WaitForClose() {
  std::unique_lock lock(mutex_);
  closed_.wait(lock, [this] { return closeRequested_; });
}

void ConsoleStatusView::EndBarLine() {
  if (barLineOpen_) std::fputc('\n', out_);
  barLineOpen_ = false;
}

std::string ConsoleStatusView::DrawBar() const {
  // The bar shows a position outside its range as the nearest bound, like the window's bar.
  std::int64_t filled = 0;
  if (total_ > 0 && pos_ > 0) {
    const std::int64_t pos = pos_ < total_ ? pos_ : total_;
    filled = pos * kBarWidth / total_;
  }
  if (pulsing_) {
    // A mark of a fifth of the bar that runs across it, one character a pulse.
    constexpr int kMark = kBarWidth / 5;
    const int right = static_cast<int>(pulseStep_ % (kBarWidth + kMark));
    const int first = right > kMark ? right - kMark : 0;
    const int last = right < kBarWidth ? right : kBarWidth;
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(first), '.');
    bar.append(static_cast<std::size_t>(last - first), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - last), '.');
    bar += ']';
    return bar;
  }
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  bar += ']';
  return bar;
}

}  // namespace app
