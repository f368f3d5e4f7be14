#include "update/DigestsAhead.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "digest/Md5Digest.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFile.h"

namespace update {

namespace {}  // namespace

std::size_t DigestsAhead::ThreadCount() {
  // hardware_concurrency may return 0 when it cannot tell, which becomes 2 here; 16 becomes 4.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

DigestsAhead::DigestsAhead(std::size_t threads) : maxThreads_(std::max<std::size_t>(threads, 1)) {}

// Queued reads are discarded and never become done, so nobody may still be waiting. A read under
// way gives up at its next block.
DigestsAhead::~DigestsAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    advised_ = 0;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DigestsAhead::ReadFile(FileRead& read, unsigned char* buffer, const std::atomic<bool>& stop) {
  read.read = false;
  read.digest.clear();
  read.steady = false;
  // Only a regular file opens, without waiting on whatever else stands at the name.
  const platform::UniqueFile file(platform::OpenFileToRead(read.path));
  if (!file || !platform::IdentityOfOpenFile(file.get(), read.identity)) return;
  digest::Md5Digest md5;
  digest::Md5Context context;
  md5.Init(context);
  for (;;) {
    if (stop) return;
    const std::size_t got = std::fread(buffer, 1, kBlockSize, file.get());
    if (got == 0) break;
    md5.Update(context, buffer, static_cast<std::uint32_t>(got));
  }
  // A read that failed part-way names content the file does not have.
  if (std::ferror(file.get())) return;
  platform::FileIdentity after;
  read.steady = platform::IdentityOfOpenFile(file.get(), after) && after == read.identity;
  md5.FinalHex(context, read.digest);
  read.read = true;
}

std::shared_ptr<const DigestsAhead::FileRead> DigestsAhead::Submit(std::string path,
                                                                   std::uint64_t size) {
  auto read = std::make_shared<FileRead>();
  read->path = std::move(path);
  read->size = size;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(read);
    if (idle_ == 0 && threads_.size() < maxThreads_) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        // Fewer threads; with none at all, the read is done below.
      }
    }
    if (!threads_.empty()) {
      work_.notify_one();
      return read;
    }
    // The lock has been held since the push, so the last entry is this read. It is done on the
    // caller's own thread, and Submit returns with it finished.
    queue_.pop_back();
  }
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
  ReadFile(*read, buffer.get(), stopping_);
  std::lock_guard<std::mutex> lock(mutex_);
  read->done = true;
  return read;
}

bool DigestsAhead::Done(const FileRead& read) {
  std::lock_guard<std::mutex> lock(mutex_);
  return read.done;
}

void DigestsAhead::Wait(const FileRead& read) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [&] { return read.done; });
}

bool DigestsAhead::WaitFor(const FileRead& read, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, timeout, [&] { return read.done; });
}

void DigestsAhead::Run() {
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::shared_ptr<FileRead> read = std::move(queue_.front());
    queue_.pop_front();
    // advised_ counts the entries at the front already asked for. Taking the front one shifts the
    // rest: with 3 of 5 asked, 2 of 4 remain, and the loop goes on at index 2. The bytes
    // subtracted are those added for that file.
    if (advised_ > 0) {
      --advised_;
      advisedBytes_ -= std::min(read->size, kReadaheadPerFile);
    }
    // The next files' read ahead, asked once each, as far as the window reaches.
    std::vector<std::string> advise;
    while (advised_ < queue_.size() && advisedBytes_ < kReadaheadBytes) {
      const FileRead& next = *queue_[advised_++];
      advisedBytes_ += std::min(next.size, kReadaheadPerFile);
      // Copied, since the queue may change once the lock is released.
      advise.push_back(next.path);
    }
    lock.unlock();
    for (const std::string& path : advise) platform::StartReadahead(path, kReadaheadPerFile);
    ReadFile(*read, buffer.get(), stopping_);
    lock.lock();
    read->done = true;
    // All waiters share one condition, each for its own read; waking just one could wake the wrong
    // one.
    ended_.notify_all();
  }
}

}  // namespace update
