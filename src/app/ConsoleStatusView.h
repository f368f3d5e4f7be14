// The status view when no display can be opened: the launcher's texts on standard error.
//
// Every status text goes on a line of its own, as set. A text set right after the bar moved is
// the download's byte counts (the core sets them so, and only them). On a terminal the
// download's progress is one line redrawn in place: the bar followed by those counts; a
// download of unknown size shows a moving mark in the bar instead of a fill. On a pipe or in a
// file only the status texts appear, one a line: neither the bar nor its counts.
// The missing-program message is printed and nothing waits for it. RequestClose returns at once
// after waking WaitForClose.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "update/StatusView.h"

namespace app {

class ConsoleStatusView : public update::StatusView, public update::ProgramMessage {
 public:
  // `out` is not owned. `terminal` says whether progress is drawn as a redrawn bar line.
  ConsoleStatusView(std::FILE* out, bool terminal);

  void SetStatusText(const std::string& text) override;
  void SetProgressRange(std::int32_t total) override;
  void SetProgressPos(std::int32_t pos) override;
  void PulseProgress() override;
  bool IsControlAlive(update::StatusControl control) const override;
  void RequestClose() override;
  void ShowMessage(const std::string& text) override;

  // Blocks the calling thread until RequestClose has been called.
  void WaitForClose();

 private:
  void EndBarLine();            // needs mutex_
  std::string DrawBar() const;  // needs mutex_

  std::FILE* out_;
  bool terminal_;
  mutable std::mutex mutex_;
  std::condition_variable closed_;
  bool closeRequested_ = false;
  bool barLineOpen_ = false;      // a redrawn progress line is on screen, without its newline
  bool progressJustSet_ = false;  // the last operation moved the bar
  std::int32_t total_ = 100;
  std::int32_t pos_ = 0;
  bool pulsing_ = false;         // the bar shows an activity mark, not pos_ of total_
  std::uint32_t pulseStep_ = 0;  // pulses since pulse mode began
};

}  // namespace app
