// A download's progress kept for later: a download that runs ahead of the entry on screen
// records its start and its counts, and the walking thread shows them on the status view once
// the entry comes on screen, then follows the rest live. Kept as the counts alone (four bytes a
// read), and what was shown is dropped, so a large file costs little while it waits.
//
// Threads: the download's thread calls Start, Step and Finish; one other thread calls ShowOn
// and Abandon.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/DownloadProgress.h"
#include "update/StatusView.h"

namespace update {

class RecordedProgress final : public net::DownloadProgress {
 public:
  // A later Start begins a download of its own: shown anew, the counts before it dropped.
  void Start(std::int32_t contentLength) override;
  // Stops the download once Abandon was called: nobody would see the rest.
  net::ProgressAnswer Step(std::uint32_t done, std::int32_t contentLength) override;
  // The download is over: nothing more comes.
  void Finish();
  // Nobody will show this progress: the download is to end soon.
  void Abandon();
  // Whether Finish was called; from any thread.
  bool Finished() const;

  // Shows on `view` what was recorded, in the order it came, through ShowDownloadStart and
  // ShowDownloadStep, exactly as the download would have shown it itself; then waits for the
  // rest and shows it as it comes, until Finish.
  void ShowOn(StatusView& view);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool startShown_ = false;
  std::int32_t contentLength_ = 0;
  std::vector<std::uint32_t> steps_;  // counts recorded and not shown yet
  bool finished_ = false;
  bool abandoned_ = false;
};

}  // namespace update
