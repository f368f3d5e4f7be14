#include "platform/Clock.h"

#include <windows.h>

#include <cstdio>

namespace platform {

std::string LocalTimestamp() {
  // Local time and its offset from one reading, so a change of daylight saving between two
  // calls cannot pair one with the other.
  SYSTEMTIME utc{};
  ::GetSystemTime(&utc);
  TIME_ZONE_INFORMATION zone{};
  SYSTEMTIME local{};
  long offsetMinutes = 0;
  const DWORD kind = ::GetTimeZoneInformation(&zone);
  if (kind != TIME_ZONE_ID_INVALID && ::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    // Bias is UTC minus local, in minutes; the daylight or standard part is added when in force.
    long bias = zone.Bias;
    if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    offsetMinutes = -bias;
  } else {
    local = utc;
  }
  const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[96];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02ld:%02ld", local.wYear,
                local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                local.wMilliseconds, offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

}  // namespace platform
