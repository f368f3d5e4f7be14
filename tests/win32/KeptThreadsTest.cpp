// The keeper of the threads the WinINet client may stop waiting for: each is joined once it has
// ended, however long another stays blocked, and what a thread holds lives as long as it runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/win32/KeptThreads.h"

namespace {

using Clock = std::chrono::steady_clock;

// Joins the kept threads that end until no more than `running` are left; false after 20 s.
bool SettlesTo(std::size_t running) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (platform::JoinEndedKeptThreads() > running) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A manual-reset event, as a blocked WinINet call would wait on the network.
struct Gate {
  Gate() : handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Gate() { ::CloseHandle(handle); }
  HANDLE handle;
};

TEST(KeptThreadsTest, EndedThreadsAreJoinedWhileABlockedOneIsKept) {
  ASSERT_TRUE(SettlesTo(0));
  auto gate = std::make_shared<Gate>();
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<int> seen{0};
  // Blocked until the gate opens, holding what it reads after.
  platform::StartKeptThread([gate, held, &seen] {
    ::WaitForSingleObject(gate->handle, INFINITE);
    seen = *held;
  });
  held.reset();

  // Many short threads, as a release of many files starts: every one is joined as it ends, and
  // the one blocked is kept, neither joined (that would wait) nor lost.
  std::atomic<int> ran{0};
  for (int i = 0; i < 500; ++i) platform::StartKeptThread([&ran] { ++ran; });
  EXPECT_TRUE(SettlesTo(1));
  EXPECT_EQ(ran.load(), 500);
  EXPECT_FALSE(watch.expired());  // still held by the blocked thread

  ::SetEvent(gate->handle);
  gate.reset();
  EXPECT_TRUE(SettlesTo(0));
  EXPECT_EQ(seen.load(), 7);
  EXPECT_TRUE(watch.expired());  // let go with the thread
}

TEST(KeptThreadsTest, AnExceptionLeavingTheWorkEndsOnlyItsThread) {
  ASSERT_TRUE(SettlesTo(0));
  platform::StartKeptThread([] { throw std::runtime_error("work failed"); });
  EXPECT_TRUE(SettlesTo(0));
}

}  // namespace
