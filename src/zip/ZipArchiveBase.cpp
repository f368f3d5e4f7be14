/*
 * Records each block zlib obtains through the hooks in a list passed as the opaque pointer, and
 * turns result codes into exceptions that name the open archive.
 */
#include "zip/ZipArchiveBase.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "zip/CZipException.h"

namespace zip {

// Frees directly, since ZipFree would erase from the list being walked.
ZipArchiveBase::~ZipArchiveBase() {
  for (void* block : allocations) std::free(block);
}

bool ZipArchiveBase::IsArchiveClosed() const { return file == nullptr || !file->IsOpen(); }

void ZipArchiveBase::Raise(int code) const {
  // A closed archive has no path to ask for, and `file` may be null.
  if (IsArchiveClosed()) ThrowZipException(code, nullptr, originFlag);
  ThrowZipException(code, file->GetFilePath().c_str(), originFlag);
}

// Z_STREAM_END (1) raises too, so a caller expecting it must handle it first.
int ZipArchiveBase::RaiseIfError(int code) const {
  if (code != 0 && code != 2) Raise(code);
  return code;
}

void* ZipArchiveBase::ZipAlloc(void* opaque, unsigned items, unsigned size) {
  // Two 32-bit factors cannot overflow a 64-bit size.
  const std::size_t bytes = static_cast<std::size_t>(items) * size;
  // Zero bytes become one, so null can only mean failure.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr || opaque == nullptr) return block;
  try {
    static_cast<AllocationList*>(opaque)->push_back(block);
  } catch (const std::bad_alloc&) {
    // An untracked block would leak if the stream is never ended; refuse it instead.
    std::free(block);
    return nullptr;
  }
  return block;
}

void ZipArchiveBase::ZipFree(void* opaque, void* block) {
  if (opaque != nullptr) {
    auto* list = static_cast<AllocationList*>(opaque);
    const auto found = std::find(list->begin(), list->end(), block);
    if (found != list->end()) list->erase(found);
  }
  std::free(block);
}

}  // namespace zip
