// A status view that records every operation as one line of text, for the callers' tests.
// Lines: "text:<text>", "range:<n>", "pos:<n>", "pulse", "close", "message:<text>". A control
// can be marked dead; operations never fail.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "update/StatusView.h"

namespace testing_support {

class RecordingStatusView : public update::StatusView, public update::ProgramMessage {
 public:
  void SetStatusText(const std::string& text) override { Record("text:" + text); }
  void SetProgressRange(std::int32_t total) override { Record("range:" + std::to_string(total)); }
  void SetProgressPos(std::int32_t pos) override { Record("pos:" + std::to_string(pos)); }
  void PulseProgress() override { Record("pulse"); }
  bool IsControlAlive(update::StatusControl control) const override {
    std::lock_guard lock(mutex_);
    return control == update::StatusControl::Label ? labelAlive_ : barAlive_;
  }
  void RequestClose() override { Record("close"); }
  void ShowMessage(const std::string& text) override { Record("message:" + text); }

  void SetAlive(update::StatusControl control, bool alive) {
    std::lock_guard lock(mutex_);
    (control == update::StatusControl::Label ? labelAlive_ : barAlive_) = alive;
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void Record(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool labelAlive_ = true;
  bool barAlive_ = true;
};

}  // namespace testing_support
