// Progress of long work on a terminal: one line on standard error, redrawn at most ten times a
// second, "files done/total, MiB done/total". Its operations may be called from several threads. On
// a pipe or a file nothing is written, so the output a script reads stays what the command prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace release_tool {

class Progress {
 public:
  Progress(std::string what, std::uint64_t files, std::uint64_t bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `bytes` more bytes of the current file done; redraws when due, so a large file moves too.
  void AddBytes(std::uint64_t bytes);
  // One more file done.
  void FileDone();
  // Clears the line, so that messages after it start on a clean line.
  void Finish();

 private:
  void DrawWhenDue();
  void Draw();

  std::string what_;
  std::uint64_t totalFiles_;
  std::uint64_t totalBytes_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::mutex lock_;
  bool active_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace release_tool
