#include "platform/win32/KeptThreads.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

class Keeper {
 public:
  void Start(std::function<void()> work) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    JoinEndedLocked();
    threads_.reserve(threads_.size() + 1);  // so that the push below cannot throw
    std::thread thread([work = std::move(work), ended] {
      try {
        work();
      } catch (...) {
      }
      ended->store(true, std::memory_order_release);
    });
    threads_.push_back(Kept{std::move(thread), std::move(ended)});
  }

  std::size_t JoinEnded() {
    std::lock_guard lock(mutex_);
    JoinEndedLocked();
    return threads_.size();
  }

 private:
  struct Kept {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set as the thread's last act
  };

  // An ended thread has only its return left to make, so its join does not wait.
  void JoinEndedLocked() {
    const auto running = std::partition(threads_.begin(), threads_.end(), [](const Kept& kept) {
      return !kept.ended->load(std::memory_order_acquire);
    });
    for (auto it = running; it != threads_.end(); ++it) it->thread.join();
    threads_.erase(running, threads_.end());
  }

  std::mutex mutex_;
  std::vector<Kept> threads_;
};

// Never destroyed: a joinable std::thread may not be, and a thread still blocked at the
// process's exit ends with it.
Keeper& TheKeeper() {
  static Keeper* const keeper = new Keeper;
  return *keeper;
}

}  // namespace

void StartKeptThread(std::function<void()> work) { TheKeeper().Start(std::move(work)); }

std::size_t JoinEndedKeptThreads() { return TheKeeper().JoinEnded(); }

}  // namespace platform
