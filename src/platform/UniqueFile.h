// Owner of a C stream: closed on every path out of the scope that opened it.
#pragma once

#include <cstdio>
#include <memory>

namespace platform {

struct StreamCloser {
  // A close nobody asks about (a file read, or one given up on).
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using UniqueFile = std::unique_ptr<std::FILE, StreamCloser>;

// Closes the stream now; false when its close failed, for a written file whose last buffered
// bytes reach the disk only then. The stream goes either way.
inline bool CloseStream(UniqueFile& file) {
  return file == nullptr || std::fclose(file.release()) == 0;
}

}  // namespace platform
