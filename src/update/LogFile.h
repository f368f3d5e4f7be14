// Where the pass log's lines go: a sink, and its file-backed form data/launcher.log.
//
// The log is for people (the user, support), never input: nothing in the launcher reads it
// back. Writing it must never change what a start does, so a sink swallows every failure of
// its own and throws nothing.
//
// Threads: the startup worker only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/UniqueFile.h"

namespace update {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Adds `line` (no line break in it) as one line. Failures are swallowed.
  virtual void Append(const std::string& line) noexcept = 0;
};

// Past this size the log starts again, keeping the previous one as launcher.log.1.
inline constexpr std::uint64_t kLogFileLimit = 1024 * 1024;

// Appends to the file at `path` (either separator), kept open from the first line on, each
// line handed to the system in one write as it comes, so that a start killed at any moment
// leaves every line before it whole. Before a line that would take
// the file past `limit` bytes, the file is renamed to `path` + ".1" (replacing an older one)
// and a new file begins: the two together never hold much more than twice the limit. Only a
// regular file at the name itself takes lines: a link there is never followed and a FIFO never
// waited on. A file that cannot be opened (no folder, anything but a file in its place, no
// room, no permission) loses the line and nothing else happens. On Windows a file begun by
// the log starts with a UTF-8 byte-order mark.
class LogFile final : public LogSink {
 public:
  explicit LogFile(std::string path, std::uint64_t limit = kLogFileLimit);
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  void Append(const std::string& line) noexcept override;

 private:
  std::string path_;  // native form
  std::uint64_t limit_;
  platform::UniqueFile file_;  // open once a line could be written, until the next rotation
  // The file's size as this log last knew it: asked of the system once per opening, then
  // counted, so a start of many thousand lines asks nothing of the system per line. Another
  // start appending at the same moment only makes it low, which the rotation checks again.
  std::uint64_t size_ = 0;
};

// The launcher's own log, data/launcher.log in the program folder; null when the program
// folder is unknown (the log is never written anywhere else).
std::unique_ptr<LogSink> OpenLauncherLog(const std::string& programFolder);

}  // namespace update
