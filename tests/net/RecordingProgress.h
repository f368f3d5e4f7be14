// A download's progress as the transfer reports it, one line a call: "start:<length>" and
// "step:<done>/<length>". A hook after each step plays a caller that stops the transfer or
// throws while the download runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/DownloadProgress.h"

namespace net_testing {

class RecordingProgress : public net::DownloadProgress {
 public:
  std::function<void(std::uint32_t)> afterStep;

  void Start(std::int32_t contentLength) override {
    events_.push_back("start:" + std::to_string(contentLength));
  }
  void Step(std::uint32_t done, std::int32_t contentLength) override {
    events_.push_back("step:" + std::to_string(done) + "/" + std::to_string(contentLength));
    if (afterStep) afterStep(done);
  }

  const std::vector<std::string>& Events() const { return events_; }
  void Clear() { events_.clear(); }

 private:
  std::vector<std::string> events_;
};

}  // namespace net_testing
