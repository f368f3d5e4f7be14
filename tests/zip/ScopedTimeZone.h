// The time zone a zip test reads entry times in, for the test's own duration: entry times are
// local, so a test fixes the zone it expects them in.
#pragma once

#include <ctime>
#include <optional>

#include "support/ScopedEnvironment.h"

namespace zip_test {

// A POSIX TZ value such as "CET-1CEST,M3.5.0,M10.5.0/3" needs no time zone database.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    variable_.emplace("TZ", zone);
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    variable_.reset();
    ::tzset();
  }

 private:
  std::optional<testing_support::ScopedEnvironmentVariable> variable_;
};

}  // namespace zip_test
