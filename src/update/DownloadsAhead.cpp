#include "update/DownloadsAhead.h"

#include <system_error>
#include <utility>

#include "update/BuiltInValues.h"

namespace update {

DownloadsAhead::DownloadsAhead(std::size_t maxWorkers, net::TransferWatch* watch)
    : maxWorkers_(maxWorkers), watch_(watch) {}

DownloadsAhead::~DownloadsAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
}

void DownloadsAhead::Submit(Work work) {
  {
    std::lock_guard lock(mutex_);
    // A new worker only when none is free, so a pass with little to do starts few of them
    // (and opens as few connections).
    bool canRun = !workers_.empty();
    if (queue_.size() + 1 > idle_ && workers_.size() < maxWorkers_) {
      try {
        workers_.emplace_back([this] { Run(); });
        canRun = true;
      } catch (const std::system_error&) {
        // No thread to be had: the workers there are take it, or it runs below.
      }
    }
    if (canRun) {
      queue_.push_back(std::move(work));
      changed_.notify_one();
      return;
    }
  }
  // Not a single worker: the walk waits for this download as it did before there were any.
  RunHere(work);
}

void DownloadsAhead::RunHere(Work& work) {
  if (!ownTransfer_) ownTransfer_ = MakeTransfer(ownRecord_);
  work(*ownTransfer_, ownRecord_);
}

std::unique_ptr<net::HttpTransfer> DownloadsAhead::MakeTransfer(
    net::TransferRecord& record) const {
  auto transfer = std::make_unique<net::HttpTransfer>(
      net::ObserveHttpClient(net::CreateHttpClient(), record), builtin::TransferLimits());
  transfer->SetWatch(watch_);
  return transfer;
}

void DownloadsAhead::Run() {
  net::TransferRecord record;
  const std::unique_ptr<net::HttpTransfer> transfer = MakeTransfer(record);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Work work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work(*transfer, record);
    lock.lock();
  }
}

}  // namespace update
