// Where a download's body goes. The transfer only reads: it asks the sink for room, reads into
// it and hands over what came; what becomes of the bytes (a file, its digest, the free space
// it must leave) is the sink's, composed by the caller (update/FileSink.h).
//
// Threads: the transfer's thread makes every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace net {

// What the response's head says of the body about to be read.
struct BodyStart {
  // Its Content-Length, when the server gave a usable one.
  std::optional<std::uint64_t> announced;
  // Where its first byte lies in the whole resource: 0, or the byte a range asked for
  // (HttpTransfer::Download) when the server answered with that range.
  std::uint64_t offset = 0;
  // The whole resource's size: the Content-Range's total, or the Content-Length of a body
  // from byte 0; none when neither is known.
  std::optional<std::uint64_t> total;
  // The resource's validator for a later range's If-Range: its ETag, else its Last-Modified
  // date; empty when it has neither.
  std::string validator;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // The body is about to be read. A failure refuses it before a byte of it is read.
  virtual platform::StepResult Begin(const BodyStart& start) = 0;
  // Room for the next read, of `size` bytes.
  virtual char* Space(std::size_t size) = 0;
  // The next `count` bytes of the body are in the room Space gave. A failure ends the download.
  virtual platform::StepResult Take(std::size_t count) = 0;
  // The body has ended: everything taken must be kept now. A failure fails the download.
  virtual platform::StepResult End() = 0;
};

}  // namespace net
