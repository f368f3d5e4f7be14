// Where a download reports its progress: the start, with the length the server announced, then
// the count after every read. The transfer knows nothing of how, when or where the progress is
// shown; the update layer shows it on the status view (update/ProgressView.h) or records it
// to show later (update/RecordedProgress.h).
#pragma once

#include <cstdint>

namespace net {

// What the progress tells the transfer after a read. Stopping ends the download as a failure
// after the read it was told of; what was written so far stays with the sink.
enum class ProgressAnswer { carryOn, stop };

class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // The download's body begins. `contentLength` is the announced length as the transfer reads
  // it (atol's reading, held to 32 bits); 0 or less means there is none.
  virtual void Start(std::int32_t contentLength) = 0;
  // `done` bytes of the body have come in all.
  [[nodiscard]] virtual ProgressAnswer Step(std::uint32_t done, std::int32_t contentLength) = 0;
};

}  // namespace net
