// The digests of the files the walk compares, read on a few threads ahead of it: a start that
// must read every file uses every core, each thread reading one file at a time from its start
// to its end in large blocks, the files taken in list order. What the walk shows and logs
// stays in list order; it only waits less for each digest.
//
// Threads: Submit, Done, Wait and the destructor on the walking thread; the reads on the
// object's own threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileIdentity.h"

namespace update {

class DigestsAhead {
 public:
  // Bytes asked of a file per read: large, so that each thread keeps the disk busy with long
  // requests; with four threads still a small part of the start's memory bound.
  static constexpr std::size_t kBlockSize = 1024 * 1024;

  // One file's read. The walk fills in `path`; the rest is valid once Done gives true.
  struct FileRead {
    std::string path;
    bool read = false;                // a regular file was read to its end
    std::string digest;               // its digest text; empty when it was not read
    platform::FileIdentity identity;  // its identity as the read began
    bool steady = false;              // and as it ended, the same
    bool done = false;                // guarded by the object's lock
  };

  // Threads for this machine: its cores, at least two and at most four.
  static std::size_t ThreadCount();

  explicit DigestsAhead(std::size_t threads = ThreadCount());
  // Reads not begun are dropped; those running stop at their next block.
  ~DigestsAhead();

  DigestsAhead(const DigestsAhead&) = delete;
  DigestsAhead& operator=(const DigestsAhead&) = delete;

  // Queues the read of `path` (a path as the file layer takes it). Where no thread can be
  // started it is read here and now.
  std::shared_ptr<const FileRead> Submit(std::string path);
  // Whether `read` has ended, without waiting.
  bool Done(const FileRead& read);
  // Waits until `read` has ended.
  void Wait(const FileRead& read);
  // Waits until `read` has ended or `timeout` has passed; whether it has ended.
  bool WaitFor(const FileRead& read, std::chrono::milliseconds timeout);

  // Reads `read.path` with `buffer` (kBlockSize bytes), filling in the results; stops early,
  // as if the file could not be read, once `stop` holds. Any thread.
  static void ReadFile(FileRead& read, unsigned char* buffer, const std::atomic<bool>& stop);

 private:
  void Run();

  std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable work_;   // a read queued, or the end
  std::condition_variable ended_;  // a read has ended
  std::deque<std::shared_ptr<FileRead>> queue_;
  std::size_t idle_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace update
