// A whole regular file in memory through the system's mapping: read-only for a file the caller
// only reads (the old file a patch refers to), or read-write for a new file made at its final
// size (the file a patch is applied into). The bytes live in the page cache, not on the heap,
// so a file of any size costs the process no more than its address space; the system writes a
// new file's pages back on its own and reads an old one's in as they are touched.
//
// A new file has all of its disk room claimed before it is mapped: a write through the mapping
// has no way to report a full disk, so the disk must never be found full there.
//
// Another process may shorten a mapped file at any moment, and on POSIX a page past the new end
// then faults with a signal that ends the process: the bytes of a mapping are touched only
// inside AccessMappings, which turns that fault into a failure of the work.
//
// Threads: one thread per object; objects on any threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();  // unmaps and closes without flushing anything more
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the regular file at `path` (links followed; a FIFO, a device or a folder is never
  // opened) for reading. False with the cause in `reason` on failure; an empty file maps as
  // no bytes.
  bool OpenRead(const std::string& path, std::string& reason);

  // Creates `path` (or empties the file there), gives it `size` bytes of disk and maps it for
  // writing; its bytes read as zero until written. False with the cause in `reason` (no room
  // on the disk among them), and then the file may be left behind for the caller to remove.
  bool Create(const std::string& path, std::uint64_t size, std::string& reason);

  // Hands a writable mapping's bytes to the file and closes it; unmaps and closes a read-only
  // one. False with the cause in `reason` when the bytes cannot be written.
  bool Close(std::string& reason);

  const unsigned char* data() const { return data_; }
  unsigned char* writableData() { return writable_ ? data_ : nullptr; }
  std::uint64_t size() const { return size_; }

 private:
  void Release();

  unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
  bool writable_ = false;
  // The system's handles: a descriptor on POSIX; the file's and the mapping's on Windows.
  std::intptr_t file_ = -1;
  std::intptr_t mapping_ = -1;
};

// Runs `work(context)`, which reads or writes the bytes of mapped files. True when it ran to
// its end; false when it touched a page that its file no longer holds, and then it ended there:
// its frames are left without being unwound, so `work` and what it calls own nothing that needs
// destroying, and whatever it was writing is to be thrown away. On Windows no such fault can
// come from another process (the system refuses to shorten a file while a view of it is
// mapped, and OpenRead lets nobody else open its file for writing), and the work simply runs. Any
// thread; calls on several at once.
bool AccessMappings(void (*work)(void*), void* context);

}  // namespace platform
