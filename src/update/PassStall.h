// The update pass's bound as a whole. Each download is bounded on its own (TransferLimits),
// but many of them, each slow just short of its own limits, would hold a start for as long as
// the list is long. So once the pass's downloads together have received nothing for the stall
// limit while at least one of them waited for its server, the pass gives them all up: those
// running end at once, those still to come fail before their request, and the walk stops
// taking new entries. What was verified by then is still committed; the next start tries the
// rest again.
//
// Threads: the downloads report from their workers, and the walk asks, all at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/TransferWatch.h"

namespace update {

class PassStall final : public net::TransferWatch {
 public:
  explicit PassStall(std::uint32_t limitMs);

  void Began() override;
  void Received() override;
  void Ended() override;
  // True once the limit has passed without news while a download waited, or once the pass
  // was abandoned; stays true.
  bool ShouldStop() override;
  std::string Why() const override;

  // The pass goes without waiting for its downloads (an exception ended its walk): every one
  // running ends at its next look at the stop check, within platform::kStopPollMs, whatever
  // its server does, and every one still to come fails before its request.
  void Abandon();

 private:
  using Clock = std::chrono::steady_clock;

  mutable std::mutex mutex_;
  const std::chrono::milliseconds limit_;
  int waiting_ = 0;             // downloads waiting for their servers now
  Clock::time_point lastNews_;  // bytes came, or the first of the waiting downloads began
  bool stopped_ = false;
  bool abandoned_ = false;
};

}  // namespace update
