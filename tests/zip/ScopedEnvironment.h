// Process-wide settings a zip test changes for its own duration: the current directory (the
// launcher passes archive paths relative to it) and the time zone (entry times are local).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace zip_test {

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& path)
      : previous_(platform::CurrentFolder()) {
    platform::ChangeCurrentFolder(path);
  }
  ~ScopedCurrentDirectory() { platform::ChangeCurrentFolder(previous_); }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string previous_;
};

// A POSIX TZ value such as "CET-1CEST,M3.5.0,M10.5.0/3" needs no time zone database.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace zip_test
