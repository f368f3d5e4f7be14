// The wall clock: as the log writes it, and as the manifest's expiry and the digest cache's
// schedule count it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// The current local time in ISO 8601 with milliseconds and the offset from UTC, as
// "2026-12-16T20:15:03.042+01:00". Any thread.
std::string LocalTimestamp();

// Now, in seconds since 1970-01-01 UTC without leap seconds: the system clock's count, which is
// what an expiry written by the publisher's tool on another machine means. Any thread.
inline std::int64_t UtcSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform
