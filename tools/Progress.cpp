/*
 * Keeps running counts of files and bytes under one mutex and redraws a status line on standard
 * error when that is a terminal. AddBytes and FileDone update the counts and leave the timing to
 * DrawWhenDue.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace release_tool {

Progress::Progress(std::string what, std::uint64_t files, std::uint64_t bytes)
    : what_(std::move(what)),
      totalFiles_(files),
      totalBytes_(bytes),
      active_(::isatty(STDERR_FILENO) == 1) {
  // No lock is needed, as no other thread can hold the object yet.
  if (active_) Draw();
}

Progress::~Progress() { Finish(); }

void Progress::AddBytes(std::uint64_t bytes) {
  const std::lock_guard<std::mutex> hold(lock_);
  bytes_ += bytes;
  DrawWhenDue();
}

void Progress::FileDone() {
  const std::lock_guard<std::mutex> hold(lock_);
  ++files_;
  DrawWhenDue();
}

// The caller must hold lock_; locking it again here would deadlock.
void Progress::DrawWhenDue() {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (files_ == totalFiles_ || now - lastDraw_ >= std::chrono::milliseconds(100)) Draw();
}

void Progress::Draw() {
  lastDraw_ = std::chrono::steady_clock::now();
  const double mib = 1024.0 * 1024.0;
  std::fprintf(stderr, "\r\033[K%s: %llu/%llu files, %.1f/%.1f MiB", what_.c_str(),
               static_cast<unsigned long long>(files_),
               static_cast<unsigned long long>(totalFiles_), bytes_ / mib, totalBytes_ / mib);
  std::fflush(stderr);
}

// May run twice, since the destructor calls it too; clearing active_ also stops later redraws.
void Progress::Finish() {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!active_) return;
  active_ = false;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

}  // namespace release_tool
