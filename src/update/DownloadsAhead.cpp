#include "update/DownloadsAhead.h"

#include <exception>
#include <system_error>
#include <utility>

#include "update/ExceptionText.h"

namespace update {

namespace {

// Runs `job` on `transfer`; whatever escapes it fails the job instead of ending the process.
void RunOrFail(DownloadsAhead::Job& job, net::HttpTransfer& transfer,
               const net::TransferRecord& record) {
  try {
    job.Run(transfer, record);
  } catch (...) {
    job.Fail("the download's worker failed: " + DescribeException(std::current_exception()));
  }
}

}  // namespace

DownloadsAhead::DownloadsAhead(std::size_t maxWorkers, TransferFactory makeTransfer)
    : maxWorkers_(maxWorkers), makeTransfer_(std::move(makeTransfer)) {}

DownloadsAhead::~DownloadsAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
}

void DownloadsAhead::Submit(std::shared_ptr<Job> job) {
  {
    std::lock_guard lock(mutex_);
    // A new worker only when none is free, so a pass with little to do starts few of them
    // (and opens as few connections).
    bool canRun = !workers_.empty();
    if (queue_.size() + 1 > idle_ && workers_.size() < maxWorkers_) {
      try {
        workers_.emplace_back([this] { Work(); });
        canRun = true;
      } catch (const std::system_error&) {
        // No thread to be had: the workers there are take it, or it runs below.
      }
    }
    if (canRun) {
      queue_.push_back(std::move(job));
      changed_.notify_one();
      return;
    }
  }
  // Not a single worker: the walk waits for this download as it did before there were any.
  RunHere(*job);
}

void DownloadsAhead::RunHere(Job& job) {
  if (!ownTransfer_) {
    try {
      ownTransfer_ = makeTransfer_(ownRecord_, TransferFor::Downloads);
    } catch (...) {
      job.Fail("no transfer for the download: " + DescribeException(std::current_exception()));
      return;
    }
  }
  RunOrFail(job, *ownTransfer_, ownRecord_);
}

void DownloadsAhead::Work() {
  // The worker's top: nothing that goes wrong here may end the process. A worker without a
  // transfer still takes its share of the queue, failing each piece, so that nothing the walk
  // waits for is left undone.
  net::TransferRecord record;
  std::unique_ptr<net::HttpTransfer> transfer;
  std::string noTransfer;
  try {
    transfer = makeTransfer_(record, TransferFor::Downloads);
  } catch (...) {
    noTransfer = "no transfer for the download: " + DescribeException(std::current_exception());
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (transfer) {
      RunOrFail(*job, *transfer, record);
    } else {
      job->Fail(noTransfer);
    }
    job.reset();
    lock.lock();
  }
}

}  // namespace update
