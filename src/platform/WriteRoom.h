// Room on disk for one file being written (a download, an unpacked archive entry), judged
// together with every other file the process writes at the same time: each look at the free
// space counts what the other writers may still write before their own next look, so writers
// running at once keep the rule exactly as one alone does.
//
// The rule: a file of known size (a Content-Length, an entry's recorded size) must fit the free
// space before its first byte, and what is left of it must still fit at every later look; a
// file of unknown size must leave `reserve` free, counting what it may write before its next
// look. A writer looks before its first bytes and then every kLookInterval bytes.
//
// Threads: one thread per object; objects on any threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class WriteRoom {
 public:
  static constexpr std::uint64_t kLookInterval = 256 * 1024;

  enum class Verdict {
    Fits,
    TooLarge,      // a known size that the free space cannot hold (or no longer can)
    BelowReserve,  // an unknown size that would leave less than the reserve
  };

  // `path`: the file written (it need not exist yet), whose file system is looked at. `size`:
  // its final size, or none when unknown. `slack`: what the writer may hold in buffers beyond
  // what it has reported.
  WriteRoom(const std::string& path, std::optional<std::uint64_t> size, std::uint64_t reserve,
            std::uint64_t slack);
  ~WriteRoom();  // gives the room back
  WriteRoom(const WriteRoom&) = delete;
  WriteRoom& operator=(const WriteRoom&) = delete;

  // The writer is about to write `count` more bytes (0 before it knows of any): looks when one
  // is due. Anything but Fits is final; the room is given back and every later call says the
  // same. A file system whose free space cannot be told always fits.
  Verdict Before(std::uint64_t count);

  // The free space the latest look found less what the other writers held, for the log; -1
  // before a look.
  std::int64_t LastFree() const { return lastFree_; }

 private:
  Verdict Look();

  std::string folder_;
  std::optional<std::uint64_t> size_;
  std::uint64_t reserve_;
  std::uint64_t slack_;
  std::uint64_t written_ = 0;     // reported so far
  std::uint64_t nextLookAt_ = 0;  // written_ at which the next look is due
  std::uint64_t held_ = 0;        // this writer's part of the process's claimed room
  std::int64_t lastFree_ = -1;
  Verdict verdict_ = Verdict::Fits;
};

}  // namespace platform
