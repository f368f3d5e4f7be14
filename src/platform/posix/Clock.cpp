#include "platform/Clock.h"

#include <time.h>

#include <cstdio>

namespace platform {

std::string LocalTimestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A start of many files writes thousands of lines within one second: the date, the time to
  // the second and the offset are worked out once per second and thread.
  thread_local time_t second = -1;
  thread_local char date[32];
  thread_local char offset[8];
  if (now.tv_sec != second) {
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    ::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60 % 100, magnitude % 60);
    second = now.tv_sec;
  }
  const long milliseconds = now.tv_nsec / 1000000L;
  std::string text = date;
  text += '.';
  text += static_cast<char>('0' + milliseconds / 100);
  text += static_cast<char>('0' + milliseconds / 10 % 10);
  text += static_cast<char>('0' + milliseconds % 10);
  text += offset;
  return text;
}

}  // namespace platform
