#include "platform/WriteRoom.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/FileSystem.h"

namespace platform {

namespace {

// What every writer of the process holds, changed and judged under one lock so that two
// writers looking at once cannot both take the same room.
std::mutex roomMutex;
std::uint64_t roomHeld = 0;

// The folder of `path`, which exists before the file does.
std::string FolderOf(const std::string& path) {
  std::string drive;
  std::string folder;
  SplitPath(path, drive, folder);
  return drive + folder == "" ? "." : drive + folder;
}

}  // namespace

WriteRoom::WriteRoom(const std::string& path, std::optional<std::uint64_t> size,
                     std::uint64_t reserve, std::uint64_t slack)
    : folder_(FolderOf(path)), size_(size), reserve_(reserve), slack_(slack) {}

WriteRoom::~WriteRoom() {
  std::lock_guard lock(roomMutex);
  roomHeld -= held_;
}

WriteRoom::Verdict WriteRoom::Before(std::uint64_t count) {
  if (verdict_ != Verdict::Fits) return verdict_;
  // Whatever lands before the next look is covered by this one; a write larger than the
  // interval is looked at whole.
  if (written_ + count > nextLookAt_ || written_ == 0) {
    nextLookAt_ = written_ + std::max(count, kLookInterval);
    verdict_ = Look();
  }
  written_ += count;
  return verdict_;
}

WriteRoom::Verdict WriteRoom::Look() {
  // What may still land on the disk before the next look: the rest of a known size (with what
  // sits in buffers), or one interval and the buffers for an unknown one.
  std::uint64_t hold = 0;
  std::uint64_t need = 0;
  if (size_) {
    const std::uint64_t left = *size_ > written_ ? *size_ - written_ : 0;
    hold = need = std::min(*size_, left + slack_);
  } else {
    hold = nextLookAt_ - written_ + slack_;
    need = reserve_ + hold;
  }
  std::lock_guard lock(roomMutex);
  roomHeld -= held_;
  held_ = 0;
  // Nothing more to write cannot fill anything.
  if (need == 0) return Verdict::Fits;
  const std::int64_t free = FreeSpace(folder_);
  if (free >= 0) {
    lastFree_ = free - static_cast<std::int64_t>(std::min<std::uint64_t>(roomHeld, INT64_MAX));
    if (lastFree_ < static_cast<std::int64_t>(std::min<std::uint64_t>(need, INT64_MAX))) {
      return size_ ? Verdict::TooLarge : Verdict::BelowReserve;
    }
  }
  held_ = hold;
  roomHeld += held_;
  return Verdict::Fits;
}

}  // namespace platform
