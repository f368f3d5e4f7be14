// A log sink for tests of the pass's log: it keeps each line without its time stamp, so that a
// test compares what was said and in which order.
#pragma once

#include <string>
#include <vector>

#include "update/LogFile.h"

namespace testing_support {

class RecordingLogSink : public update::LogSink {
 public:
  explicit RecordingLogSink(std::vector<std::string>& lines) : lines_(lines) {}
  void Append(const std::string& line) noexcept override {
    const std::size_t space = line.find(' ');
    lines_.push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }

 private:
  std::vector<std::string>& lines_;
};

}  // namespace testing_support
