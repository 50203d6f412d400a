/*
 * Adds the standard or daylight bias in force to the base bias, so UTC+1 on summer time gives -60
 * + -60 = -120; a failed query gives 0.
 */
#include <windows.h>

#include "platform/tz.h"

namespace tz {

int current_bias_minutes() {
  TIME_ZONE_INFORMATION info{};
  DWORD which = GetTimeZoneInformation(&info);
  if (which == TIME_ZONE_ID_INVALID) return 0;
  if (which == TIME_ZONE_ID_DAYLIGHT) return static_cast<int>(info.Bias + info.DaylightBias);
  return static_cast<int>(info.Bias + info.StandardBias);
}

}  // namespace tz
