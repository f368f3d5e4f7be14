// The zlib stream of one entry, owned so that inflateEnd runs however the entry ends: closed
// properly, abandoned after a failure, or dropped with its reader.
//
// For a stored entry the stream is never set up for zlib; its input cursor and count and its
// output total serve as plain cursors, so both methods share one refill step.
//
// Ending the stream gives zlib's blocks back through the hooks it was set up with, so the
// reader's allocation list is empty again afterwards. The owner must therefore go before the
// list its hooks write to: ZipReader keeps it in a member, and the list lives in the base.
//
// One thread at a time, as the reader.
#pragma once

#include <zlib.h>

namespace zip {

class InflateStream {
 public:
  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() { End(); }

  // Sets the stream up for raw deflate data (no zlib header, 32 KiB window) with zlib's
  // blocks obtained through `alloc` and given back through `release`, both handed `opaque`.
  // Returns zlib's result: Z_OK, or Z_STREAM_ERROR, Z_MEM_ERROR or Z_VERSION_ERROR, after
  // which nothing is held. Call at most once.
  int InitRaw(alloc_func alloc, free_func release, voidpf opaque) {
    stream_.zalloc = alloc;
    stream_.zfree = release;
    stream_.opaque = opaque;
    const int result = inflateInit2(&stream_, -MAX_WBITS);
    initialised_ = result == Z_OK;
    return result;
  }

  // Ends the stream if it was set up; a second call does nothing.
  void End() {
    if (!initialised_) return;
    inflateEnd(&stream_);
    initialised_ = false;
  }

  z_stream* operator->() { return &stream_; }
  const z_stream* operator->() const { return &stream_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
  bool initialised_ = false;  // InitRaw succeeded and End has not run
};

}  // namespace zip
