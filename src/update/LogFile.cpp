#include "update/LogFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "manifest/InstallationNames.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFile.h"
#include "update/ProgramFolder.h"

namespace update {

namespace {

// Never through a link at the log's name, and never waiting on a FIFO there: only a regular
// file of the launcher's own takes lines.
platform::UniqueFile OpenForAppend(const std::string& path) {
  return platform::UniqueFile(platform::OpenOwnFile(path, platform::OwnFileMode::Append));
}

// The size of the file behind `file`, opened for appending; -1 when unknown.
long SizeOf(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

// What a new log begins with. Windows editors, and `type` in a console, read a file without a
// byte-order mark in the ANSI code page, where the log's Chinese texts come out garbled.
#ifdef _WIN32
constexpr std::string_view kLogStart = "\xEF\xBB\xBF";
#else
constexpr std::string_view kLogStart;
#endif

}  // namespace

LogFile::LogFile(std::string path, std::uint64_t limit)
    : path_(platform::ToNativePath(path)), limit_(limit) {}

LogFile::~LogFile() = default;

void LogFile::Append(const std::string& line) noexcept {
  try {
    if (file_ == nullptr) {
      file_ = OpenForAppend(path_);
      if (file_ == nullptr) return;
      size_ = static_cast<std::uint64_t>(std::max(SizeOf(file_.get()), 0L));
    }
    if (size_ + line.size() + 1 > limit_) {
      const long size = SizeOf(file_.get());
      size_ = static_cast<std::uint64_t>(std::max(size, 0L));
    }
    if (size_ > 0 && size_ + line.size() + 1 > limit_) {
      file_.reset();
      const std::string previous = path_ + ".1";
      // rename replaces the older copy in one step where the system allows it; where it does
      // not, the older copy goes first. A folder in its place is left alone.
      if (!platform::RenameReplacing(path_, previous) && !platform::IsDirectory(previous)) {
        platform::RemoveFile(previous);
        platform::RenameReplacing(path_, previous);
      }
      file_ = OpenForAppend(path_);
      if (file_ == nullptr) return;
      // Could not be moved aside: the line is lost rather than the bound.
      const long after = SizeOf(file_.get());
      if (after < 0 || static_cast<std::uint64_t>(after) + line.size() + 1 > limit_) {
        size_ = after < 0 ? limit_ : static_cast<std::uint64_t>(after);
        return;
      }
      size_ = static_cast<std::uint64_t>(after);
    }
    const std::string text = std::string(size_ == 0 ? kLogStart : std::string_view()) + line + "\n";
    std::fwrite(text.data(), 1, text.size(), file_.get());
    std::fflush(file_.get());
    size_ += text.size();
  } catch (...) {
    // A line that cannot even be formed is lost; the start goes on as if there were no log.
  }
}

std::unique_ptr<LogSink> OpenLauncherLog(const std::string& programFolder) {
  if (programFolder.empty()) return nullptr;
  return std::make_unique<LogFile>(programFolder + names::kLogFile);
}

}  // namespace update
