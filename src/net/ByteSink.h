// Where a download's body goes. The transfer only reads: it asks the sink for room, reads into
// it and hands over what came; what becomes of the bytes (a file, its digest, the free space
// it must leave) is the sink's, composed by the caller (update/FileSink.h).
//
// Threads: the transfer's thread makes every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Result.h"

namespace net {

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // The body is about to be read. `announced` is its Content-Length when the server gave a
  // usable one. A failure refuses the body before a byte of it is read.
  virtual platform::StepResult Begin(std::optional<std::uint64_t> announced) = 0;
  // Room for the next read, of `size` bytes.
  virtual char* Space(std::size_t size) = 0;
  // The next `count` bytes of the body are in the room Space gave. A failure ends the download.
  virtual platform::StepResult Take(std::size_t count) = 0;
  // The body has ended: everything taken must be kept now. A failure fails the download.
  virtual platform::StepResult End() = 0;
};

}  // namespace net
