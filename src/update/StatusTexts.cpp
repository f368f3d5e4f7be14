#include "update/StatusTexts.h"

#include <algorithm>
#include <cstdio>

#include "res/Texts.h"

namespace update {

namespace {

// Cut where the launcher's window always cut them: a path of more than 500 bytes or so shows
// its beginning.
template <typename... Args>
std::string FormatText(const char* format, Args... args) {
  char text[512];
  const int length = std::snprintf(text, sizeof text, format, args...);
  if (length < 0) return {};
  return std::string(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

}  // namespace

std::string StartupCheckingText() { return texts::kStartupChecking; }

std::string StartupDoneText() { return texts::kStartupDone; }

std::string FetchingIndexText() { return texts::kFetchingIndex; }

std::string UpdatingFileText(const std::string& localPath) {
  return FormatText(texts::kUpdatingFile, localPath.c_str());
}

std::string ProgressStartText(std::int32_t contentLength) {
  return FormatText(texts::kProgressStart, contentLength);
}

std::string ProgressStepText(std::uint32_t done, std::int32_t contentLength) {
  // A body longer than announced runs past 100, and past 32 bits for a large one.
  const std::uint64_t percent =
      contentLength > 0 ? std::uint64_t{done} * 100 / static_cast<std::uint64_t>(contentLength) : 0;
  return FormatText(texts::kProgressStep, static_cast<std::int32_t>(done), contentLength,
                    static_cast<std::int32_t>(percent & 0xFFFFFFFFu));
}

std::string ProgressBytesText(std::uint32_t done) {
  return FormatText(texts::kProgressBytes, done);
}

std::string MissingProgramText(const std::string& website) {
  return std::string(texts::kMissingProgram) + website;
}

}  // namespace update
