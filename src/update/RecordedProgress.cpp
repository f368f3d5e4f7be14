#include "update/RecordedProgress.h"

#include <chrono>

#include "update/ProgressView.h"

namespace update {

namespace {

// Long enough to take hundreds of reads of a fast download at once, short enough that the
// progress still moves smoothly on screen.
constexpr auto kGatherTime = std::chrono::milliseconds(20);

}  // namespace

void RecordedProgress::Start(std::int32_t contentLength) {
  std::lock_guard lock(mutex_);
  // A second download for the same entry (the whole file after a patch that failed) starts
  // over: the first one's counts no longer tell anything, and its own start is shown.
  if (started_) {
    startShown_ = false;
    steps_.clear();
  }
  started_ = true;
  contentLength_ = contentLength;
  changed_.notify_all();
}

net::ProgressAnswer RecordedProgress::Step(std::uint32_t done, std::int32_t /*contentLength*/) {
  std::lock_guard lock(mutex_);
  if (abandoned_) return net::ProgressAnswer::stop;
  steps_.push_back(done);
  // Only the first count of a batch wakes the shower; it then gathers the rest for a moment.
  // Waking it for every read cost more than the download's own work on a fast link.
  if (steps_.size() == 1) changed_.notify_all();
  return net::ProgressAnswer::carryOn;
}

void RecordedProgress::Finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void RecordedProgress::Abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
}

bool RecordedProgress::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void RecordedProgress::ShowOn(StatusView& view) {
  std::vector<std::uint32_t> batch;
  for (;;) {
    bool showStart = false;
    bool last = false;
    std::int32_t contentLength = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock,
                    [&] { return finished_ || (started_ && !startShown_) || !steps_.empty(); });
      // Counts that come in quick succession are shown together. The end of the download
      // cuts the wait short, so a small file's entry is not held up by it.
      if (!finished_ && !steps_.empty()) {
        changed_.wait_for(lock, kGatherTime, [&] { return finished_; });
      }
      showStart = started_ && !startShown_;
      startShown_ = startShown_ || started_;
      contentLength = contentLength_;
      // The shown batch's room goes back to the recorder, so memory stays at one batch.
      batch.swap(steps_);
      // Everything recorded before the end is in this batch.
      last = finished_;
    }
    // The view is called outside the lock: the download goes on meanwhile.
    if (showStart) ShowDownloadStart(&view, contentLength);
    for (const std::uint32_t done : batch) ShowDownloadStep(&view, done, contentLength);
    batch.clear();
    if (last) return;
  }
}

}  // namespace update
