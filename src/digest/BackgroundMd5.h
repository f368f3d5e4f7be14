// MD5 of a stream, digested on a thread of its own while the caller goes on producing it. A
// large download is received, written and digested at once instead of one after the other:
// on a fast link the digest alone takes longer than the rest together.
//
// The caller writes the stream into the space it is given, in stream order; a block goes to
// the digest once the next piece no longer fits in it, and the caller waits only when every
// block is still being digested. Memory is the ring, whatever the stream's length.
//
// Threads: one caller thread makes every call; the object's own thread touches only the
// context and the blocks handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "digest/Md5Context.h"

namespace digest {

class BackgroundMd5 {
 public:
  static constexpr std::size_t kBlockCount = 4;

  // Goes on digesting the message in `context`, which must stay alive and untouched until
  // Finish returns or the object is gone. Throws std::system_error when no thread can be
  // started; the context is then as it was.
  BackgroundMd5(Md5Context& context, std::size_t blockSize);
  // Stops the thread. Unless Finish returned, the context then names no message worth using.
  ~BackgroundMd5();

  BackgroundMd5(const BackgroundMd5&) = delete;
  BackgroundMd5& operator=(const BackgroundMd5&) = delete;

  // Room for the next `size` bytes of the stream (at most the block size); waits while every
  // block is being digested. The same room until Add.
  char* Space(std::size_t size);
  // The first `count` bytes of the room from Space are the stream's next bytes.
  void Add(std::size_t count);
  // Waits until everything added is digested; the context then holds the whole message (not
  // finalised). Nothing may be added afterwards.
  void Finish();

 private:
  void Run();
  // Gives the caller's block, with what was added to it, to the digest.
  void HandOver();

  Md5Context& context_;
  const std::size_t blockSize_;
  std::unique_ptr<char[]> storage_;
  char* block_ = nullptr;                 // the caller's block, none before the first Space
  std::size_t fill_ = 0;                  // bytes added to it
  std::size_t filled_[kBlockCount] = {};  // bytes in each handed-over block
  std::size_t next_ = 0;                  // the caller's block: handed over next
  std::size_t digested_ = 0;              // blocks digested, counted from the start
  std::size_t submitted_ = 0;             // blocks handed over, counted from the start
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace digest
