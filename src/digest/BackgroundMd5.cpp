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

char* BackgroundMd5::Block() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return submitted_ - digested_ < kBlockCount; });
  return storage_.get() + next_ * blockSize_;
}

void BackgroundMd5::Submit(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    filled_[next_] = count;
    ++submitted_;
    next_ = (next_ + 1) % kBlockCount;
  }
  changed_.notify_all();
}

void BackgroundMd5::Finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return digested_ == submitted_; });
}

void BackgroundMd5::Run() {
  Md5Digest md5;
  for (;;) {
    std::size_t index = 0;
    std::size_t count = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || digested_ < submitted_; });
      if (stopping_) return;
      index = digested_ % kBlockCount;
      count = filled_[index];
    }
    // Digested outside the lock: the caller fills the other blocks meanwhile.
    md5.Update(context_, reinterpret_cast<const unsigned char*>(storage_.get()) +
                             index * blockSize_,
               static_cast<std::uint32_t>(count));
    {
      std::lock_guard lock(mutex_);
      ++digested_;
    }
    changed_.notify_all();
  }
}

}  // namespace digest
