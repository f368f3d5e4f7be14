#include "app/ConsoleStatusView.h"

namespace app {

namespace {
constexpr int kBarWidth = 30;

// A text as it may reach a terminal: control characters (C0, DEL, and the C1 range as UTF-8
// encodes it) shown as \xNN escapes, so that a path from the manifest can neither move the
// cursor, retitle the window nor clear the screen. Everything else, the system's UTF-8 texts
// and the backslashes of its paths included, passes as it is.
std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else if (c1) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\xC2\\x%02X",
                    static_cast<unsigned char>(text[i + 1]));
      shown += escaped;
      ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

}  // namespace

ConsoleStatusView::ConsoleStatusView(std::FILE* out, bool terminal)
    : out_(out), terminal_(terminal) {}

void ConsoleStatusView::SetStatusText(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (progressJustSet_) {
    // The byte counts that follow each bar update share the bar's line on a terminal. A pipe
    // or a file keeps no line to redraw: every step would be a line of its own, thousands for
    // one install, so the counts go with the bar.
    if (terminal_) {
      std::fprintf(out_, "\r\033[K%s %s", DrawBar().c_str(), Printable(text).c_str());
      barLineOpen_ = true;
    }
  } else {
    EndBarLine();
    std::fprintf(out_, "%s\n", Printable(text).c_str());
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

bool ConsoleStatusView::IsControlAlive(update::StatusControl /*control*/) const { return true; }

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
  // The system's own message, line breaks and all; it carries nothing from the server.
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
