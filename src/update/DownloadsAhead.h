// The workers that download later entries of the file list while the walk shows an earlier
// one. Each worker owns a transfer for its whole life, so its downloads share a kept-alive
// connection; workers start as work comes, up to a fixed number, and take the work in the order
// it was handed in. When no worker can be started at all, Submit runs the work itself.
//
// Threads: Submit and the destructor are called on the walking thread; the work runs on the
// workers (or, without one, on the walking thread inside Submit).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "update/PassConfig.h"

namespace update {

class DownloadsAhead {
 public:
  // One piece of work. Exactly one of its two calls is made, once, unless the pool is
  // destroyed before the work started.
  class Job {
   public:
    virtual ~Job() = default;
    // Runs on a worker, with that worker's transfer and the record of what the transfer's
    // client saw.
    virtual void Run(net::HttpTransfer& transfer, const net::TransferRecord& record) = 0;
    // Instead of Run, or after a Run that threw: the work cannot be done, for `reason`.
    virtual void Fail(const std::string& reason) noexcept = 0;
  };

  // Each worker, and the caller when no worker can be started, runs its work on a transfer
  // that `makeTransfer` makes for it. A worker whose transfer cannot be made fails its work.
  DownloadsAhead(std::size_t maxWorkers, TransferFactory makeTransfer);
  // Work not started yet is dropped; the work running is waited for. Its caller makes that
  // end first, without waiting on any server (PassStall::Abandon stops the transfers).
  ~DownloadsAhead();

  DownloadsAhead(const DownloadsAhead&) = delete;
  DownloadsAhead& operator=(const DownloadsAhead&) = delete;

  void Submit(std::shared_ptr<Job> job);

 private:
  // A worker's life: its transfer made, then the queue's work taken in order until the end.
  void Work();
  void RunHere(Job& job);

  // A transfer of the workers', with the pass's limits and watcher.
  std::unique_ptr<net::HttpTransfer> MakeTransfer(net::TransferRecord& record) const;

  std::size_t maxWorkers_;
  TransferFactory makeTransfer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  // For work run on the caller's thread when no worker could be started.
  net::TransferRecord ownRecord_;
  std::unique_ptr<net::HttpTransfer> ownTransfer_;
};

}  // namespace update
