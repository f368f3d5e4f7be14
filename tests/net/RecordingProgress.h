// A download's progress as the transfer reports it, one line a call: "start:<length>" and
// "step:<done>/<length>". A hook after each step plays a caller that stops the transfer or
// throws while the download runs; without one, every step carries on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/DownloadProgress.h"

namespace net_testing {

class RecordingProgress : public net::DownloadProgress {
 public:
  std::function<net::ProgressAnswer(std::uint32_t)> afterStep;

  void Start(std::int32_t contentLength) override {
    events_.push_back("start:" + std::to_string(contentLength));
  }
  net::ProgressAnswer Step(std::uint32_t done, std::int32_t contentLength) override {
    events_.push_back("step:" + std::to_string(done) + "/" + std::to_string(contentLength));
    return afterStep ? afterStep(done) : net::ProgressAnswer::carryOn;
  }

  const std::vector<std::string>& Events() const { return events_; }
  void Clear() { events_.clear(); }

 private:
  std::vector<std::string> events_;
};

}  // namespace net_testing
