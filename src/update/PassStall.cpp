/*
 * Holds one shared clock for a pass's downloads: workers report waiting and received bytes, the
 * walk asks whether the silence has lasted too long, and a mutex guards the state between them.
 */
#include "update/PassStall.h"

#include <cstdio>

namespace update {

PassStall::PassStall(std::uint32_t limitMs) : limit_(limitMs) {}

void PassStall::Began() {
  std::lock_guard lock(mutex_);
  // Time with no download waiting is the walk's own work, not the servers' silence.
  if (waiting_++ == 0) lastNews_ = Clock::now();
}

void PassStall::Received() {
  std::lock_guard lock(mutex_);
  lastNews_ = Clock::now();
}

void PassStall::Ended() {
  std::lock_guard lock(mutex_);
  --waiting_;
}

bool PassStall::ShouldStop() {
  std::lock_guard lock(mutex_);
  // The verdict falls when asked: at exactly the limit it already stops, and later news cannot
  // undo it.
  if (!stopped_ && waiting_ > 0 && Clock::now() - lastNews_ >= limit_) stopped_ = true;
  return stopped_;
}

// Empty until stopped; a 1500 ms limit reads "1.5 s".
std::string PassStall::Why() const {
  std::lock_guard lock(mutex_);
  if (!stopped_) return {};
  const auto seconds = std::chrono::duration<double>(limit_).count();
  char text[96];
  std::snprintf(text, sizeof text, "nothing received from any download for %g s", seconds);
  return text;
}

}  // namespace update
