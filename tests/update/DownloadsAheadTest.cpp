// The download workers on their own, without a network: the order they take work in, how many
// of them there are, the walk's own thread when none can be had, a pool destroyed while work
// runs, and workers whose transfer cannot be made.
#include "update/DownloadsAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"

namespace {

using update::DownloadsAhead;

// A client that is never asked for anything: the jobs here make no transfer.
class IdleClient : public platform::HttpClient {
 public:
  std::unique_ptr<platform::HttpSession> OpenSession(const std::string&) override {
    return nullptr;
  }
};

// Counts the transfers made, and fails to make any once `failing` is set.
struct Transfers {
  std::atomic<int> made{0};
  bool failing = false;
  update::TransferFactory Factory() {
    return [this](net::TransferRecord&, update::TransferFor) -> std::unique_ptr<net::HttpTransfer> {
      if (failing) throw std::runtime_error("no client today");
      ++made;
      return std::make_unique<net::HttpTransfer>(std::make_unique<IdleClient>());
    };
  }
};

// What the jobs saw, shared by all of them.
struct Journal {
  std::mutex mutex;
  std::vector<int> ran;               // the jobs' numbers, in the order they began
  std::set<std::thread::id> threads;  // the threads they ran on
  std::set<const net::HttpTransfer*> transfers;
  std::vector<std::string> failed;  // "<number>: <reason>"
};

class RecordingJob : public DownloadsAhead::Job {
 public:
  RecordingJob(int number, Journal& journal, std::shared_future<void> release = {})
      : number_(number), journal_(journal), release_(std::move(release)) {}
  void Run(net::HttpTransfer& transfer, const net::TransferRecord&) override {
    {
      std::lock_guard lock(journal_.mutex);
      journal_.ran.push_back(number_);
      journal_.threads.insert(std::this_thread::get_id());
      journal_.transfers.insert(&transfer);
    }
    started_.set_value();
    if (release_.valid()) release_.wait();
  }
  void Fail(const std::string& reason) noexcept override {
    std::lock_guard lock(journal_.mutex);
    journal_.failed.push_back(std::to_string(number_) + ": " + reason);
  }
  std::future<void> Started() { return started_.get_future(); }

 private:
  int number_;
  Journal& journal_;
  std::shared_future<void> release_;
  std::promise<void> started_;
};

// Waits until `count` jobs have run or failed.
void WaitForJobs(Journal& journal, std::size_t count) {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(journal.mutex);
      if (journal.ran.size() + journal.failed.size() >= count) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the jobs did not end";
}

TEST(DownloadsAheadTest, WorkIsTakenInTheOrderItCameByAtMostTheWorkersAllowed) {
  struct Case {
    std::size_t workers;
  };
  for (const Case c : {Case{1}, Case{3}}) {
    SCOPED_TRACE(c.workers);
    Journal journal;
    Transfers transfers;
    {
      DownloadsAhead pool(c.workers, transfers.Factory());
      for (int i = 0; i < 40; ++i) pool.Submit(std::make_shared<RecordingJob>(i, journal));
      WaitForJobs(journal, 40);
    }
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[i] = i;
    if (c.workers == 1) {
      EXPECT_EQ(journal.ran, expected);
    } else {
      std::vector<int> sorted = journal.ran;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, expected);
    }
    EXPECT_LE(journal.threads.size(), c.workers);
    EXPECT_FALSE(journal.threads.count(std::this_thread::get_id()));
    // One transfer a worker, kept for all of its work.
    EXPECT_LE(static_cast<std::size_t>(transfers.made), c.workers);
    EXPECT_EQ(journal.transfers.size(), journal.threads.size());
    EXPECT_TRUE(journal.failed.empty());
  }
}

// Without a single worker the caller runs the work itself, inside Submit, one after the other
// on one transfer of its own.
TEST(DownloadsAheadTest, WithoutAWorkerTheCallerRunsTheWork) {
  Journal journal;
  Transfers transfers;
  DownloadsAhead pool(0, transfers.Factory());
  for (int i = 0; i < 3; ++i) {
    pool.Submit(std::make_shared<RecordingJob>(i, journal));
    EXPECT_EQ(journal.ran.size(), static_cast<std::size_t>(i + 1));
  }
  EXPECT_EQ(journal.ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(journal.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(transfers.made, 1);
}

// The pool goes while a job runs and others wait: it waits for the one running, and the others
// are dropped, neither run nor failed.
TEST(DownloadsAheadTest, DestroyedWithWorkRunningItWaitsForThatWorkAndDropsTheRest) {
  Journal journal;
  Transfers transfers;
  std::promise<void> release;
  auto pool = std::make_unique<DownloadsAhead>(1, transfers.Factory());
  auto running = std::make_shared<RecordingJob>(0, journal, release.get_future().share());
  std::future<void> started = running->Started();
  pool->Submit(running);
  for (int i = 1; i < 4; ++i) pool->Submit(std::make_shared<RecordingJob>(i, journal));
  started.wait();
  std::atomic<bool> destroyed{false};
  std::thread destroying([&] {
    pool.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(destroyed) << "the pool went before the work it ran";
  release.set_value();
  destroying.join();
  EXPECT_EQ(journal.ran, std::vector<int>{0});
  EXPECT_TRUE(journal.failed.empty());
}

// A worker whose transfer cannot be made fails the work it takes, with the cause, so that
// nothing waited for stays undone; so does the caller without a worker.
TEST(DownloadsAheadTest, WorkWithoutATransferFailsWithTheCause) {
  for (const std::size_t workers : {std::size_t{2}, std::size_t{0}}) {
    SCOPED_TRACE(workers);
    Journal journal;
    Transfers transfers;
    transfers.failing = true;
    {
      DownloadsAhead pool(workers, transfers.Factory());
      for (int i = 0; i < 5; ++i) pool.Submit(std::make_shared<RecordingJob>(i, journal));
      WaitForJobs(journal, 5);
    }
    EXPECT_TRUE(journal.ran.empty());
    ASSERT_EQ(journal.failed.size(), 5u);
    for (const std::string& failure : journal.failed) {
      EXPECT_NE(failure.find(": no transfer for the download: no client today"), std::string::npos)
          << failure;
    }
  }
}

}  // namespace
