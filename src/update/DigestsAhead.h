// The digests of the files the walk compares, read on a few threads ahead of it: a start that
// must read every file uses every core, each thread reading one file at a time from its start
// to its end, the files taken in list order, while the system is asked to read the next files'
// first megabytes into its cache, so that the disk always has long requests queued. What the
// walk shows and logs stays in list order; it only waits less for each digest.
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
  // Bytes asked of a file per read: what the system has read ahead is copied out in pieces
  // that stay in the processor's cache until the digest has seen them.
  static constexpr std::size_t kBlockSize = 128 * 1024;
  // The system is asked to read ahead the queued files' first kReadaheadPerFile bytes, as far
  // as kReadaheadBytes beyond the reads running: enough to keep a disk's queue full, little
  // enough for the page cache of any machine.
  static constexpr std::uint64_t kReadaheadPerFile = 4 * 1024 * 1024;
  static constexpr std::uint64_t kReadaheadBytes = 32 * 1024 * 1024;

  // One file's read. The walk fills in `path`; the rest is valid once Done gives true.
  struct FileRead {
    std::string path;
    std::uint64_t size = 0;           // as the walk found it, for the read ahead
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

  // Queues the read of `path` (a path as the file layer takes it), a file of about `size`
  // bytes. Where no thread can be started it is read here and now.
  std::shared_ptr<const FileRead> Submit(std::string path, std::uint64_t size);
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
  std::size_t advised_ = 0;         // queued reads, from the front, whose read ahead was asked
  std::uint64_t advisedBytes_ = 0;  // and its bytes
  std::size_t idle_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace update
