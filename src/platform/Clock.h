// The wall clock as the log writes it.
#pragma once

#include <string>

namespace platform {

// The current local time in ISO 8601 with milliseconds and the offset from UTC, as
// "2026-12-16T20:15:03.042+01:00". Any thread.
std::string LocalTimestamp();

}  // namespace platform
