// The base of the zip reader: it owns every block zlib obtains while an entry is inflated, and
// turns every failure the reader detects into a thrown CZipException.
//
// Why the blocks are tracked: the list is the record of what zlib holds for this object, and
// whatever it still names when the object goes is freed then, after the derived reader's
// members are gone. The reader's stream owner ends its stream whenever an entry goes (closed,
// abandoned after a failure, or dropped with the reader), which gives every block back, so
// the list is empty by then; the base's clean-up is the second line, not the first.
//
// One thread uses a reader, its list and its exceptions; nothing is locked.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/CFile.h"

namespace zip {

class ZipArchiveBase {
 public:
  // The blocks zlib holds, in the order it obtained them.
  using AllocationList = std::vector<void*>;

  // trackAllocations true, no blocks, no file, originFlag true.
  ZipArchiveBase() = default;
  ZipArchiveBase(const ZipArchiveBase&) = delete;
  ZipArchiveBase& operator=(const ZipArchiveBase&) = delete;
  // Frees every block still in `allocations`.
  virtual ~ZipArchiveBase();

  // True when there is no archive file, or it holds no open descriptor.
  bool IsArchiveClosed() const;

  // Throws a CZipException with the cause of `code`, naming the archive's absolute path (empty
  // when the archive is closed) and carrying `originFlag`.
  [[noreturn]] void Raise(int code) const;

  // Returns `code` when it is Z_OK (0) or Z_NEED_DICT (2); any other code goes to Raise.
  int RaiseIfError(int code) const;

  // zlib's allocation and free hooks (alloc_func and free_func). `opaque` is an
  // AllocationList to record the block in, or null to allocate without recording.
  // ZipAlloc returns null when memory is exhausted, which zlib reports as Z_MEM_ERROR: an
  // exception must not unwind through zlib's C frames.
  static void* ZipAlloc(void* opaque, unsigned items, unsigned size);
  // Frees `block`, and forgets it first when the list holds it; a block the list does not
  // hold is freed all the same and the list stays as it was.
  static void ZipFree(void* opaque, void* block);

 protected:
  // The opaque value for a stream's hooks: the list when tracking, else null.
  void* AllocationOpaque() { return trackAllocations ? &allocations : nullptr; }

  bool trackAllocations = true;     // record zlib's blocks; never turned off in this system
  AllocationList allocations;       // blocks obtained through ZipAlloc and not yet freed
  platform::CFile* file = nullptr;  // the archive whose path a raise reports; not owned
  bool originFlag = true;           // copied into every exception this object raises
};

}  // namespace zip
