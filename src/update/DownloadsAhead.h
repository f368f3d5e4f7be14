// The workers that download later entries of the file list while the walk shows an earlier
// one. Each worker owns an HttpTransfer for its whole life, so its downloads share a kept-alive
// connection; workers start as work comes, up to a fixed number, and take the work in the order
// it was handed in.
//
// Threads: Submit and the destructor are called on the walking thread; the work runs on the
// workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"

namespace update {

class DownloadsAhead {
 public:
  // One piece of work: it runs on a worker, with that worker's transfer and the record of
  // what the transfer's client saw. It must not throw.
  using Work = std::function<void(net::HttpTransfer&, const net::TransferRecord&)>;

  // Every worker's transfer reports to `watch` (when given), which may end its downloads.
  explicit DownloadsAhead(std::size_t maxWorkers, net::TransferWatch* watch = nullptr);
  // Work not started yet is dropped; the work running is waited for (its caller makes it end
  // soon, see RecordedProgress::Abandon).
  ~DownloadsAhead();

  DownloadsAhead(const DownloadsAhead&) = delete;
  DownloadsAhead& operator=(const DownloadsAhead&) = delete;

  void Submit(Work work);

 private:
  void Run();
  void RunHere(Work& work);

  // A transfer of the workers', with the pass's limits and watcher.
  std::unique_ptr<net::HttpTransfer> MakeTransfer(net::TransferRecord& record) const;

  std::size_t maxWorkers_;
  net::TransferWatch* watch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Work> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  // For work run on the caller's thread when no worker could be started.
  net::TransferRecord ownRecord_;
  std::unique_ptr<net::HttpTransfer> ownTransfer_;
};

}  // namespace update
