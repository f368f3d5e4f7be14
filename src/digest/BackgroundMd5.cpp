/*
 * Passes a stream through a ring of blocks to a digesting thread. HandOver publishes the block
 * filled through Space and Add by raising `submitted_`; Run takes blocks in the same order and
 * raises `digested_`, which frees them. Both sides sleep on one condition variable until the
 * difference of the counters lets them go on.
 */
#include "digest/BackgroundMd5.h"

#include <cstdint>

#include "digest/Md5Digest.h"

namespace digest {

BackgroundMd5::BackgroundMd5(Md5Context& context, std::size_t blockSize)
    : context_(context),
      blockSize_(blockSize),
      storage_(new char[blockSize * kBlockCount]),
      thread_([this] { Run(); }) {}

BackgroundMd5::~BackgroundMd5() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

char* BackgroundMd5::Space(std::size_t size) {
  if (block_ != nullptr && fill_ + size > blockSize_) HandOver();
  if (block_ == nullptr) {
    std::unique_lock lock(mutex_);
    // With `submitted_` 6 and `digested_` 2 all four blocks are taken; at `digested_` 3, block 6 %
    // 4 = 2 is free again.
    changed_.wait(lock, [&] { return submitted_ - digested_ < kBlockCount; });
    block_ = storage_.get() + next_ * blockSize_;
  }
  return block_ + fill_;
}

void BackgroundMd5::Add(std::size_t count) { fill_ += count; }

void BackgroundMd5::Finish() {
  if (block_ != nullptr && fill_ > 0) HandOver();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return digested_ == submitted_; });
}

void BackgroundMd5::HandOver() {
  {
    std::lock_guard lock(mutex_);
    filled_[next_] = fill_;
    ++submitted_;
    next_ = (next_ + 1) % kBlockCount;
  }
  changed_.notify_all();
  block_ = nullptr;
  fill_ = 0;
}

void BackgroundMd5::Run() {
  Md5Digest md5;
  for (;;) {
    std::size_t index = 0;
    std::size_t count = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || digested_ < submitted_; });
      // Stopping comes before waiting blocks: those are dropped undigested, so only Finish
      // guarantees a complete digest.
      if (stopping_) return;
      index = digested_ % kBlockCount;
      count = filled_[index];
    }
    // Digested outside the lock: the caller fills the other blocks meanwhile.
    md5.Update(context_,
               reinterpret_cast<const unsigned char*>(storage_.get()) + index * blockSize_,
               static_cast<std::uint32_t>(count));
    {
      std::lock_guard lock(mutex_);
      ++digested_;
    }
    changed_.notify_all();
  }
}

}  // namespace digest
